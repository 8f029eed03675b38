// The text of "qbtool --help". Every command and archive command is listed
// here and nowhere else in the program; the man page tells the whole story.
#pragma once

#include <string_view>

namespace qb {

// Adjacent literals join into one constant at compile time, so every line needs its own \n.
// run_command_line writes it for --help, and main for a start without arguments in a console
// window of its own. The option lines follow the front end's parsing: only the argument right
// after FILE is compared, so in "-d FILE -debug -thug1" the -thug1 has no effect, and -o has to
// stand before -d, since after the file it is refused with the usage text. Status 2 also covers
// lost output: main turns a 0 into 2 when standard output could not be written.
inline constexpr std::string_view help_text =
    "Usage: qbtool COMMAND FILE [OPTION]\n"
    "       qbtool -o OUT -d FILE [OPTION]\n"
    "       qbtool -p ARCHIVE-COMMAND ARGUMENTS...\n"
    "\n"
    "Commands:\n"
    "  -c SCRIPT [-thug1]            compile script text into SCRIPT.qb\n"
    "  -d FILE.qb [-debug | -thug1]  decompile to standard output and write the\n"
    "                                name table to FILE.qb_table.qbi\n"
    "  -o OUT -d FILE.qb [OPTION]    the same, with the text written to the file\n"
    "                                OUT as it is (no shell re-encodes it)\n"
    "  -t FILE.qb                    copy the name-table stretch to FILE.qb.tab\n"
    "                                (deprecated)\n"
    "  -p ARCHIVE-COMMAND ...        PRE archives, as below\n"
    "\n"
    "Archive commands:\n"
    "  -p new ARCHIVE                create an empty archive\n"
    "  -p add ARCHIVE FILE MAGIC     append FILE, compressed (MAGIC is not used)\n"
    "  -p addx ARCHIVE FILE MAGIC    append FILE, stored as it is\n"
    "  -p put ARCHIVE FILE [NAME]    store FILE as member NAME (default: FILE),\n"
    "                                compressed\n"
    "  -p putx ARCHIVE FILE [NAME]   the same, stored as it is\n"
    "  -p rm ARCHIVE NAME            remove member NAME\n"
    "  -p pack ARCHIVE DIR           make ARCHIVE from the files below DIR\n"
    "  -p list ARCHIVE               print each member's name and checksum\n"
    "  -p x ARCHIVE [NAME...]        extract the members named (all by default)\n"
    "                                below the current directory\n"
    "  -p jdc FILE                   decode a raw compressed stream into uncomp.bin\n"
    "\n"
    "Options (only the argument right after FILE is looked at):\n"
    "  -thug1    switch statements in the THUG1 dialect (-c, -d)\n"
    "  -debug    number the if blocks in decompiled text (-d); such text does\n"
    "            not compile\n"
    "\n"
    "  qbtool --help, -h       print this help\n"
    "  qbtool --version, -v    print the version\n"
    "  qbtool --lsp            serve editors as a language server on standard\n"
    "                          input and output (diagnostics, hover, ...)\n"
    "\n"
    "Exit status:\n"
    "  0    success\n"
    "  1    usage text; an input that cannot be opened; a syntax error; UTF-16\n"
    "       text that is not all ASCII; a decompile that could not read its file\n"
    "       to the end; an archive refused or damaged; a member name that\n"
    "       matches none (rm, x)\n"
    "  2    out of memory; an output file that cannot be written\n"
    "  5    compile: an expected character is missing\n"
    "  6    compile: a name that no #addx line declares\n"
    "  99   compile: internal error\n"
    "\n"
    "Messages go to standard output. See man qbtool for the details.\n";

}  // namespace qb
