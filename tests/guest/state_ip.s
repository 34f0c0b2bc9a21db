| origin: 0xFF0000
| Main side of the save-state disc: everything at once. Starts the Z80 on a small FM
| program, hands word RAM to the sub CPU (which keeps the graphics ASIC, PCM and CD-DA
| busy), turns the display on, and then loops for ever: a 68000-to-VDP DMA of 512
| words from work RAM into VRAM, a PSG tone that changes each pass, and a work-RAM
| counter that feeds the DMA source.
    .equ    COUNT, 0xFFF000
    .equ    SRC, 0xFF8000
start:
    move.w  #0x2700,sr
    move.w  #0x0100,0xA11100        | Z80 bus request
    lea     zprog(pc),a0
    lea     0xA00000,a1
    move.w  #zprog_end-zprog-1,d0
1:  move.b  (a0)+,(a1)+
    dbra    d0,1b
    move.w  #0x0100,0xA11200        | out of reset
    move.w  #0,0xA11100             | bus back to the Z80

    move.b  #2,0xA12003             | DMNA: word RAM passes to the sub CPU

    lea     0xC00004,a1
    lea     0xC00000,a0
    lea     regs(pc),a2
    moveq   #nregs-1,d1
2:  move.w  (a2)+,(a1)
    dbra    d1,2b

loop:
    addq.l  #1,COUNT
    lea     SRC,a3                  | refresh the DMA source from the counter
    move.l  COUNT,d0
    moveq   #63,d1
3:  move.l  d0,(a3)+
    add.l   #0x01010101,d0
    dbra    d1,3b

    move.w  #0x9300,(a1)            | DMA length 512 words
    move.w  #0x9402,(a1)
    move.w  #0x9500,(a1)            | source SRC (0xFF8000) >> 1
    move.w  #0x96C0,(a1)
    move.w  #0x977F,(a1)
    move.l  #0x40000080,(a1)        | VRAM 0x0000 with DMA

    move.l  COUNT,d0                | PSG tone 1: period from the counter, half volume
    move.b  d0,d1
    andi.b  #0x0F,d1
    ori.b   #0xA0,d1
    move.b  d1,0xC00011
    lsr.b   #4,d0
    andi.b  #0x3F,d0
    move.b  d0,0xC00011
    move.b  #0xB4,0xC00011
    bra     loop

regs:
    .word   0x8004, 0x8174, 0x8230, 0x832C, 0x8407, 0x856C, 0x8700, 0x8A00
    .word   0x8B00, 0x8C81, 0x8D37, 0x8F02, 0x9001, 0x9100, 0x9200
    .equ    nregs, (. - regs) / 2

| The Z80 program z80_sound.z80, as assembled: one FM note, vertical interrupts counted.
zprog:
    .incbin "z80_sound.bin"
zprog_end:
    .even
