#addx 0xe076e2a6"Y0"	#addx 0x68b1a2f8 "A1" #addx 0xe076e2a6 "Bxcy39Y2"
#addx 0xc2f60dc3"Czz3X3"	#addx 0x2bae0446"_x4" #/ a comment: "%$:{ endif
:end ??? endif junk after the end is never read 