" Loads the Vim syntax and file-type detection from $QBS_VIM_DIR and checks
" them: snippets get their highlight groups, and the files named on the
" command line (compilable script text) are detected as qbs and show no error
" anywhere. Writes "ok" or the list of failures to $QBS_VIM_OUT.
"   vim -N -u NONE -i NONE -es -S vim_check.vim FILE...
set nocompatible
let &runtimepath = $QBS_VIM_DIR . ',' . &runtimepath
let s:failures = []

function! s:Group(lnum, col) abort
  return synIDattr(synID(a:lnum, a:col, 1), 'name')
endfunction

" [line, needle, group]: every character of the first needle on the line
" must be in the group.
let s:cases = [
      \ ['#/ a comment with $x$', '$x$', 'qbsComment'],
      \ ['#addx 0x11111111 "Test"', '#addx', 'qbsAddx'],
      \ ['#addx 0x11111111 "Test"', '0x11111111', 'qbsChecksum'],
      \ ['#addx 0x11111111 "Test"', '"Test"', 'qbsDeclared'],
      \ ['%include "t.qb_table.qbi"   #/ Table file', '%include', 'qbsInclude'],
      \ ['%include "t.qb_table.qbi"   #/ Table file', '"t.qb_table.qbi"', 'qbsIncludeFile'],
      \ ['%include "t.qb_table.qbi"   #/ Table file', '#/ Table file', 'qbsComment'],
      \ [':i function $Test$', ':i', 'qbsLineMarker'],
      \ [':i function $Test$', 'function', 'qbsFunction'],
      \ [':i function $Test$', '$Test$', 'qbsName'],
      \ [':u(02:0000001a) $ x $', ':u(02:0000001a)', 'qbsLineMarker'],
      \ [':u(02:0000001a) $ x $', '$ x $', 'qbsName'],
      \ [':i $[12345678]$', '$[12345678]$', 'qbsNameChecksum'],
      \ [':i $ [ABCDEF01] $ = $x$', '$ [ABCDEF01] $', 'qbsNameChecksum'],
      \ [':i $[1234567]$', '$', 'qbsStray'],
      \ [':i $"Print"$ = $ "two words" $', '$"Print"$', 'qbsNameText'],
      \ [':i $"Print"$ = $ "two words" $', '$ "two words" $', 'qbsNameText'],
      \ [':i $"Print = %i(1,1)', '$', 'qbsStray'],
      \ [':i $x$ = %i(5,00000005)', '%i(5,00000005)', 'qbsInteger'],
      \ [':i $x$ = %i(5,00000005)', '=', 'qbsOperator'],
      \ ['%i(,7b)', '%i(,7b)', 'qbsInteger'],
      \ ['%f(-1.500000)', '%f(-1.500000)', 'qbsFloat'],
      \ ['%vec2(1.0,-0.5) %vec3(1.0,2.0,3.0)', '%vec2(1.0,-0.5)', 'qbsFloat'],
      \ ['%vec2(1.0,-0.5) %vec3(1.0,2.0,3.0)', '%vec3(1.0,2.0,3.0)', 'qbsFloat'],
      \ ['%s(2,"hi") %sc(5,"a (b)")', 'hi', 'qbsString'],
      \ ['%s(2,"hi") %sc(5,"a (b)")', 'a (b)', 'qbsString'],
      \ ['%s(2,"hi") %sc(5,"a (b)")', '%sc(5,"', 'qbsStringCmd'],
      \ ['$x$ = %GLOBAL%.$y$', '%GLOBAL%', 'qbsGlobal'],
      \ [':s{$x$ = :a{:a}:s}', ':s{', 'qbsStructure'],
      \ [':s{$x$ = :a{:a}:s}', ':a}', 'qbsStructure'],
      \ [':i if $a$ :i else :i endif', 'else', 'qbsConditional'],
      \ [':i doIf $a$ :i doElse :i endif', 'doElse', 'qbsConditional'],
      \ [':i while :i continue :i loop_to ', 'loop_to', 'qbsRepeat'],
      \ [':i switch $a$ :i case :i endcase :i default :i end_switch', 'end_switch', 'qbsSwitch'],
      \ [':i switch $a$ :i case :i endcase :i default :i end_switch', 'default', 'qbsSwitch'],
      \ [':i return :i call $P$ arguments $a$', 'arguments', 'qbsCall'],
      \ [':i return :i call $P$ arguments $a$', 'return', 'qbsReturn'],
      \ [':i NOT $a$ AND $b$ OR $c$ isNull', 'isNull', 'qbsLogical'],
      \ ['$a$ -> $b$ * $c$ < $d$', '->', 'qbsOperator'],
      \ ['$a$ -> $b$ * $c$ < $d$', '<', 'qbsOperator'],
      \ [':i loop_to  :POS(0) ', ':POS(0)', 'qbsLabel'],
      \ ['	:BREAKTO(0)', ':BREAKTO(0)', 'qbsJump'],
      \ [':i select(2f,2, 01 00 02 00) :OFFSET(0):OFFSET(1)', 'select(', 'qbsSelect'],
      \ [':i select(2f,2, 01 00 02 00) :OFFSET(0):OFFSET(1)', '02', 'qbsHex'],
      \ [':i select(2f,2, 01 00 02 00) :OFFSET(0):OFFSET(1)', ':OFFSET(1)', 'qbsJump'],
      \ [':i :end', ':end', 'qbsEnd'],
      \ [':i if[1] $x$', '[1]', 'qbsDebugNumber'],
      \ [':i ANDOR returned', 'OR', 'qbsLogical'],
      \ [':i ANDOR returned', 'ed', 'qbsError'],
      \ [':i $x = %i(1,1)', '$', 'qbsStray'],
      \ [':i $x = Print', 'Print', 'qbsError'],
      \ [':i %f(1) :x', '%f', 'qbsError'],
      \ [':i %f(1) :x', ':x', 'qbsError'],
      \ ]

try
  filetype on
  syntax on

  enew
  setfiletype qbs
  if get(b:, 'current_syntax', '') !=# 'qbs'
    call add(s:failures, 'syntax/qbs.vim did not load')
  endif
  call setline(1, map(copy(s:cases), 'v:val[0]'))
  syntax sync fromstart
  let s:lnum = 0
  for [s:text, s:needle, s:group] in s:cases
    let s:lnum += 1
    let s:col = stridx(s:text, s:needle)
    if s:col < 0
      call add(s:failures, printf('line %d: "%s" not found', s:lnum, s:needle))
      continue
    endif
    for s:c in range(s:col + 1, s:col + len(s:needle))
      let s:got = s:Group(s:lnum, s:c)
      if s:got !=# s:group
        call add(s:failures, printf('"%s" in "%s": column %d is %s, wanted %s', s:needle, s:text, s:c, s:got, s:group))
        break
      endif
    endfor
  endfor
  " A string whose text holds a line feed; the next line reads normally again.
  call setline(1, ['%s(9,"two', 'lines") :i $x$'])
  call setline(3, [''])
  syntax sync fromstart
  if s:Group(2, 1) !=# 'qbsString' || s:Group(2, 9) !=# 'qbsLineMarker' || s:Group(2, 12) !=# 'qbsName'
    call add(s:failures, 'a string over two lines is not followed by normal text')
  endif
  bwipeout!

  for s:file in argv()
    execute 'edit' fnameescape(s:file)
    if &filetype !=# 'qbs'
      call add(s:failures, s:file . ': file type is "' . &filetype . '"')
      continue
    endif
    syntax sync fromstart
    for s:l in range(1, line('$'))
      let s:line = getline(s:l)
      for s:c in range(1, len(s:line))
        if s:line[s:c - 1] =~# '\S' && s:Group(s:l, s:c) =~# '^$\|Error\|Stray'
          call add(s:failures, printf('%s:%d:%d: "%s" is %s', s:file, s:l, s:c, s:line[s:c - 1], s:Group(s:l, s:c)))
          break
        endif
      endfor
    endfor
  endfor
catch
  call add(s:failures, 'Vim error: ' . v:exception . ' at ' . v:throwpoint)
endtry

call writefile(empty(s:failures) ? ['ok'] : s:failures, $QBS_VIM_OUT)
if empty(s:failures)
  qall!
endif
cquit!
