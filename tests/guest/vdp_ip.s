| origin: 0xFF0000
| Draws a known picture: registers and palette through the ports, three patterns by
| 68000-to-VDP DMA from work RAM, plane A as red/green/blue stripes of 8 pixels, and
| one red 8 x 8 sprite at (100, 50). Then waits forever.
start:
    lea     0xC00004,a1
    lea     0xC00000,a0
    lea     regs(pc),a2
    moveq   #nregs-1,d1
1:  move.w  (a2)+,(a1)
    dbra    d1,1b

    move.l  #0xC0000000,(a1)        | CRAM 0
    move.w  #0x0000,(a0)
    move.w  #0x000E,(a0)            | 1 red
    move.w  #0x00E0,(a0)            | 2 green
    move.w  #0x0E00,(a0)            | 3 blue

    move.w  #0x9330,(a1)            | DMA length 48 words
    move.w  #0x9400,(a1)
    lea     tiles(pc),a3
    move.l  a3,d0
    lsr.l   #1,d0
    move.w  #0x9500,d2
    move.b  d0,d2
    move.w  d2,(a1)
    lsr.l   #8,d0
    move.w  #0x9600,d2
    move.b  d0,d2
    move.w  d2,(a1)
    lsr.l   #8,d0
    move.w  #0x9700,d2
    move.b  d0,d2
    andi.b  #0x7F,d2
    move.w  d2,(a1)
    move.l  #0x40200080,(a1)        | VRAM 0x0020 with DMA: patterns 1-3

    move.l  #0x40000003,(a1)        | VRAM 0xC000: plane A name table
    moveq   #27,d3
2:  moveq   #0,d4
3:  moveq   #0,d5
    move.w  d4,d5
    divu    #3,d5
    swap    d5
    addq.w  #1,d5
    move.w  d5,(a0)
    addq.w  #1,d4
    cmpi.w  #64,d4
    bne.s   3b
    dbra    d3,2b

    move.l  #0x58000003,(a1)        | VRAM 0xD800: sprite table
    move.w  #128+50,(a0)
    move.w  #0x0000,(a0)
    move.w  #0x0001,(a0)
    move.w  #128+100,(a0)

4:  bra.s   4b

regs:
    .word   0x8004, 0x8154, 0x8230, 0x832C, 0x8407, 0x856C, 0x8700, 0x8A00
    .word   0x8B00, 0x8C81, 0x8D37, 0x8F02, 0x9001, 0x9100, 0x9200
    .equ    nregs, (. - regs) / 2

    .even
tiles:
    .rept 16
    .word 0x1111
    .endr
    .rept 16
    .word 0x2222
    .endr
    .rept 16
    .word 0x3333
    .endr
