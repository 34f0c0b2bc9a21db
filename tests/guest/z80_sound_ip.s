| origin: 0xFF0000
| Initial program of the Z80 machine test: takes the Z80's bus, copies the sound
| program (the assembled bytes of z80_sound.z80) into Z80 RAM, lets the Z80 out of
| reset, gives the bus back and idles.
start:
    move.w  #0x0100, 0xA11100       | bus request
    lea     zprog(pc), a0
    lea     0xA00000, a1
    move.w  #zprog_end-zprog-1, d0
copy:
    move.b  (a0)+, (a1)+
    dbra    d0, copy
    move.w  #0x0100, 0xA11200       | out of reset
    move.w  #0, 0xA11100            | bus back to the Z80
idle:
    bra.s   idle

zprog:
    .incbin "z80_sound.bin"
zprog_end:
    .even
