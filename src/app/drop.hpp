// The forms for people who do not type commands: one file or folder named
// alone (a double-click's drop onto the program), and -c/-d of a whole folder.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "qb/dictionary.hpp"

namespace qb {

// Does the job `path`'s name asks for, writing beside it and never over an
// existing file: a .qb file is decompiled to NAME.qbs with its table file, a
// .pre/.prd/.prx archive is extracted into a folder NAME, a folder is packed
// into NAME.pre, any other file is compiled as script text (NAME.qbs to
// NAME.qb, else NAME.ext.qb) from its own folder. Taken names get " (2)",
// " (3)" ... before the extension. Says what it wrote; returns the status.
// What no job fits is refused with what to do instead: a file that is not
// text, a backup (.bak), a table file (.qbi), script text named .qb.
//
// A QB file is decompiled with the names of `lists` (-n) and then of the names
// file (qbtool-names.txt) in its folder or the nearest folder above, which the
// run names once.
int run_dropped(const std::string& path, Console& con, const NameDictionary* lists = nullptr);

// Several paths dropped at once: each as run_dropped does it, in turn, with a
// "Failed" line after one that failed and a count at the end; table files last,
// and skipped when a script dropped with them included them. Status 1 when any
// failed.
int run_dropped_all(const std::vector<std::string>& paths, Console& con, const NameDictionary* lists = nullptr);

// Decompiles every .qb file below `dir` to a .qbs file beside it (and its
// table file), or compiles every .qbs file below it, each as -d FILE / -c FILE
// would; one line per file and a count at the end. Status 1 when any failed
// (the others are still done). The decompile takes its names from `lists`, the
// names file found from `dir`, and then every file's own table for the others
// (a line says how many bracket names those resolved).
int decompile_folder(const std::string& dir, bool thug1_mode, bool debug_mode, Console& con,
                     const NameDictionary* lists = nullptr);
int compile_folder(const std::string& dir, bool thug1_mode, Console& con);

// -p apply ARCHIVE FOLDER: every file below `dir` put into `archive` at once,
// its script texts compiled in memory first (pre/commands.hpp, pre_apply);
// files that one of the `exclude` patterns matches are left alone.
int apply_folder_to_archive(const std::string& archive, const std::string& dir, Console& con,
                            std::span<const std::string> exclude = {});

}  // namespace qb
