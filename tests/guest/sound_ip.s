| origin: 0xFF0000
| Initial program for the machine sound test: holds the Z80 in reset with its bus
| requested, copies a small Z80 program into Z80 RAM, and lets the Z80 run it. The Z80
| program sets PSG tone 0 to period 254 at full volume and then waits for ever.
    .equ    Z80_RAM, 0xA00000
    .equ    Z80_BUSREQ, 0xA11100
    .equ    Z80_RESET, 0xA11200
start:
    move.w  #0x100,Z80_BUSREQ
    move.w  #0,Z80_RESET
    lea     z80prog(%pc),%a0
    lea     Z80_RAM,%a1
    move.w  #z80end-z80prog-1,%d0
copy:
    move.b  (%a0)+,(%a1)+
    dbra    %d0,copy
    move.w  #0x100,Z80_RESET
    move.w  #0,Z80_BUSREQ
idle:
    bra.s   idle

| di; ld hl,0x7F11; ld (hl),0x8E; ld (hl),0x0F; ld (hl),0x90; loop: jr loop
z80prog:
    .byte   0xF3, 0x21, 0x11, 0x7F, 0x36, 0x8E, 0x36, 0x0F, 0x36, 0x90, 0x18, 0xFE
z80end:
    .even
