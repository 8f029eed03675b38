%include "table.qbi"
:i function $Test$
:i if $x$ = %i(5,00000005)
:i $Print$ $y$ = %s(3,"hi")
:i else
:i return
:i endif
:i endfunction
:i :end
