" Vim syntax file
" Language:    qbtool script text (*.qbs) and name tables (*_table.qbi)
" Install:     copy syntax/ and ftdetect/ into ~/.vim (or a directory in 'runtimepath')
"
" The rules follow the compiler: a keyword also matches the front of a longer
" word, and anything the compiler would stop at is shown as an error, so a
" missing "$" or a stray word stands out.

if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

syn case match
syn sync minlines=200

" Lowest priority first (later items win where two start at the same place):
" numbers, plain words and other characters are no items of their own.
syn match qbsError /\S/
syn match qbsError /[A-Za-z0-9_\\]\+/
syn match qbsError /[#%][A-Za-z0-9_\\]*/
syn match qbsError /:\S\=/

" Operators and parentheses
syn match qbsOperator /[-=+*\/<>.]/
syn match qbsOperator /->/
syn match qbsDelimiter /[();]/

" Block keywords
syn match qbsFunction    /endfunction\|function/
syn match qbsConditional /doIf\|doElse\|endif\|else\|if/
syn match qbsRepeat      /while\|loop_to\|continue/
syn match qbsSwitch      /switch\|end_switch\|endcase\|case\|default/
syn match qbsReturn      /return/
syn match qbsCall        /call\|arguments/
syn match qbsLogical     /NOT\|OR\|AND\|isNull/
" "-debug" output numbers its blocks; such text does not compile back
syn match qbsDebugNumber /\%(if\|else\|endif\|return\)\@<=\[-\=\d\+\]/

" Names: $name$, $"text"$ for a name by its text with no table line, and
" $[12345678]$ for a checksum that has no name (its four bytes in file order)
syn match qbsStray        /\$/
syn match qbsName         /\$\s*[A-Za-z_\\][A-Za-z0-9_\\]*\s*\$/
syn match qbsNameText     /\$\s*"[^"]*"\s*\$/
syn match qbsNameChecksum /\$\s*\[\x\{8}\]\s*\$/

" Percent literals
syn match qbsGlobal  /%GLOBAL\s*%/
syn match qbsInteger /%i\s*(\s*\%(-*\%(0x\)\=-*\x\+\s*\)\=,[^)]*)/
syn match qbsFloat   /%f\s*(\s*-\=\d*\.\d*\s*)/
syn match qbsFloat   /%vec2\s*(\s*-\=\d*\.\d*\s*,\s*-\=\d*\.\d*\s*)/
syn match qbsFloat   /%vec3\s*(\s*-\=\d*\.\d*\s*,\s*-\=\d*\.\d*\s*,\s*-\=\d*\.\d*\s*)/
" %s(length,"text") and %sc(...): no escapes, a line feed may stand in the text
syn region qbsString matchgroup=qbsStringCmd start=/%sc\=\s*(\s*[^,"]*,\s*"/ end=/"\s*)/

" Directives
syn match qbsInclude     /%include\s*"[^"]*"/ contains=qbsIncludeFile
syn match qbsIncludeFile /"[^"]*"/ contained
syn match qbsAddx        /#addx\s*0x\x\+\s*"[^"]*"/ contains=qbsChecksum,qbsDeclared
syn match qbsChecksum    /0x\x\+/ contained
syn match qbsDeclared    /"[^"]*"/ contained

" Colon commands: line markers, structures, labels and jumps, :end
syn match qbsLineMarker /:i/
syn match qbsLineMarker /:u(\s*\x\+:\s*\x\+)/
syn match qbsError      /:.[{}]/
syn match qbsStructure  /:[sa][{}]/
syn match qbsLabel      /:POS\s*(\s*\d\+)/
syn match qbsJump       /:\%(BREAKTO\|OFFSET\)\s*(\s*\d\+)/
syn match qbsEnd        /:end/

" select(opcode,count, pair bytes ...) followed by one :OFFSET(n) per branch
syn region qbsSelectArgs matchgroup=qbsSelect start=/select\s*(/ end=/)/ contains=qbsHex
syn match qbsHex /\x\+/ contained

" Comments last: "#/" wins over everything else on its line
syn match qbsComment /#\/.*$/ contains=@Spell

hi def link qbsError        Error
hi def link qbsStray        Error
hi def link qbsOperator     Operator
hi def link qbsDelimiter    Delimiter
hi def link qbsFunction     Statement
hi def link qbsConditional  Conditional
hi def link qbsRepeat       Repeat
hi def link qbsSwitch       Conditional
hi def link qbsReturn       Statement
hi def link qbsCall         Keyword
hi def link qbsLogical      Operator
hi def link qbsDebugNumber  Debug
hi def link qbsName         Identifier
hi def link qbsNameText     Identifier
hi def link qbsNameChecksum Identifier
hi def link qbsGlobal       Constant
hi def link qbsInteger      Number
hi def link qbsFloat        Float
hi def link qbsString       String
hi def link qbsStringCmd    Type
hi def link qbsInclude      Include
hi def link qbsIncludeFile  String
hi def link qbsAddx         PreProc
hi def link qbsChecksum     Number
hi def link qbsDeclared     String
hi def link qbsLineMarker   Special
hi def link qbsStructure    Structure
hi def link qbsLabel        Label
hi def link qbsJump         Label
hi def link qbsEnd          Special
hi def link qbsSelect       Keyword
hi def link qbsHex          Number
hi def link qbsComment      Comment

let b:current_syntax = "qbs"
let &cpo = s:cpo_save
unlet s:cpo_save
