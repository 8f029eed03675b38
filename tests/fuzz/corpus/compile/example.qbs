#/ example.qbs: a small script of our own, compiled by `make demo`.
#/ Its names come from the table file beside it; "#addx" lines may stand here too.
#/ Names used by example.qbs. The game knows every name by its checksum; the
#/ compiler never computes one, it takes them from "#addx" lines like these.
#addx 0x5c1f9e02 "ShowScore"
#addx 0x1d0e63a7 "score"
#addx 0x8b2f4c10 "ratio"
#addx 0x30a9d5e4 "pos"
#addx 0xc3e21b77 "Print"
#addx 0x0f6a8d93 "text"
#addx 0x72b5c0e8 "level"
#addx 0xe4d3a615 "params"
#addx 0x491c7fb2 "name"
#addx 0xa87e2d59 "speed"
#addx 0x6d40b3c1 "Counter"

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
