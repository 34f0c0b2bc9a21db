| origin: 0x6000
| Sub side of the graphics-ASIC disc: once it owns word RAM, it builds one 16x16 stamp,
| a stamp map and a trace table, starts one ASIC operation and waits for the level-1
| interrupt; then it writes 0xA51C to communication status word 0.
|
| Word RAM (sub 0x080000 + byte address): stamp 1 at 0x80 (byte k = k), map at 0x20000
| with entry (0,0) = 0xA001 (flip + quarter turn, stamp 1), image buffer at 0x10000
| (2 cells per column), trace table at 0x18000: 16 lines, line n starts at (0, n) and
| steps half a pixel to the right.
    .include "sp_header.inc"
    sp_header init, main, 0, 0

    .equ    WRAM, 0x080000
    .equ    DONE, 0x7000            | set by the level-1 handler
    .equ    LEVEL1_SLOT, 0x5F76     | kernel jump slot of the level-1 autovector

init:
    clr.b   DONE
    move.w  #0x4EF9,LEVEL1_SLOT     | JMP level1
    move.l  #level1,LEVEL1_SLOT+2
    rts

main:
    btst    #0,0xFF8003             | RET still set: the main CPU owns word RAM
    bne.s   main

    lea     WRAM+0x80,a0            | stamp 1: byte k = k
    moveq   #0,d0
1:  move.b  d0,(a0)+
    addq.b  #1,d0
    cmp.b   #128,d0
    bne.s   1b

    move.w  #0xA001,WRAM+0x20000    | map entry (0,0)

    lea     WRAM+0x18000,a0         | trace table
    moveq   #0,d1                   | Y start, 3 fraction bits
    moveq   #15,d2
2:  move.w  #0,(a0)+
    move.w  d1,(a0)+
    move.w  #0x0400,(a0)+           | dX = 0.5 pixel
    move.w  #0,(a0)+
    addq.w  #8,d1
    dbra    d2,2b

    move.w  #0,0xFF8058             | 16-pixel stamps, 256-pixel map, no repeat
    move.w  #0x20000/4,0xFF805A     | stamp map
    move.w  #1,0xFF805C             | 2 cells per column
    move.w  #0x10000/4,0xFF805E     | image buffer
    move.w  #0,0xFF8060             | no offset
    move.w  #16,0xFF8062            | 16 pixels per line
    move.w  #16,0xFF8064            | 16 lines
    move.w  #0x18000/4,0xFF8066     | trace table: starts the operation

3:  tst.b   DONE
    beq.s   3b
    move.w  #0xA51C,0xFF8020
4:  bra.s   4b

level1:
    st      DONE
    rte
