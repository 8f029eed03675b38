#addx 0xd3865cca "aC0"
#addx 0xa47756ab"_CAy1"
#addx 0x44d1956d "_C63A1b2" #addx 0x44d1956d"C073" #addx 0x1a6bff00"\4\_8a44"	#addx 0xef711ec5"x44xZ_445"	doIf
endfunction
%sc(27,"å£n ç2∂")
doElse	%i(,F3CCC94)
call $_C63A1b2$ switch %vec3( -1298113.000000000, -10401578.000000000, -349549.375000)
%f(82510.750000)	case  
	AND
%f(542336.500000000)  
	endcase  
	default  
	:i
%f(1642690.125000)	end_switch  
	:i	:i doElse	:u(02:29dc587b)
endif	$_CAy1$ 