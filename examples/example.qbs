#/ example.qbs: a small script of our own, compiled by `make demo`.
#/ Its names come from the table file beside it; "#addx" lines may stand here too.
%include "example.qbs_table.qbi"
#addx 0x3edd6b87 "Counter"

:i function $ShowScore$
	:i $score$ = %i(250,000000fa)
	:i $ratio$ = %f(0.750000)
	:i $pos$ = %vec3(1.500000,0.000000,-2.250000)
	:i if $score$ > %i(100,00000064)
		:i call $Print$ arguments
			$text$ = %s(11,"High score!")
	:i else
		:i call $Print$ arguments
			$text$ = %s(9,"Try again")
	:i endif
	#/ after "endcase" the next clause follows at once, without ":i"
	:i switch $level$
		:i case %i(1,00000001)
			:i $ratio$ = %f(0.500000)
		:i endcase
		case %i(2,00000002)
			:i $ratio$ = %f(0.250000)
		:i endcase
		default
			:i $ratio$ = %f(1.000000)
	:i end_switch
	:i $params$ = :s{
		:i $name$ = %sc(4,"Tony")
		:i $speed$ = %f(12.500000)
	:i :s}
	:i $Counter$ = %i(0,00000000)
	:i while
		:i $Counter$ = $Counter$ + %i(1,00000001)
		:i if $Counter$ > %i(9,00000009)
			:BREAKTO(0)
		:i endif
	:i loop_to
	:POS(0) :i return
:i endfunction
:i :end
