| origin: 0x6000
| Sub side of the save-state disc. The first pass of main plays audio track 2 over and
| over through the CD BIOS and starts two looping PCM channels; every pass, once the sub
| CPU owns word RAM, it starts a graphics-ASIC operation whenever none is running (a
| 64 x 32 image of a repeating map, stepped a little further each time) and counts the
| level-1 interrupts at 0x7002.
    .include "sp_header.inc"
    sp_header init, main, 0, 0

    .equ    WRAM, 0x080000
    .equ    STARTED, 0x7000
    .equ    OPS, 0x7002
    .equ    STEP, 0x7004
    .equ    LEVEL1_SLOT, 0x5F76
    .equ    CDBIOS, 0x5F22
    .equ    PCM, 0xFF0000           | register n at PCM + 2n + 1

init:
    clr.b   STARTED
    clr.w   OPS
    clr.w   STEP
    move.w  #0x4EF9,LEVEL1_SLOT     | JMP level1
    move.l  #level1,LEVEL1_SLOT+2
    rts

main:
    tst.b   STARTED
    bne.s   asic
    st      STARTED
    move.w  #0x13,d0                | play track 2, repeating
    lea     track(pc),a0
    jsr     CDBIOS
    bsr     pcm_start
    andi.w  #0xF8FF,sr              | level-1 interrupts on

asic:
    btst    #0,0xFF8003             | RET: the main CPU still owns word RAM
    bne.s   9f
    tst.w   0xFF8058                | bit 15: an operation is running
    bmi.s   9f
    tst.w   OPS
    bne.s   1f
    bsr     asic_scene
1:  lea     WRAM+0x18000,a0         | trace table: 32 lines of 64 pixels
    move.w  STEP,d1
    addq.w  #8,STEP
    moveq   #31,d2
2:  move.w  d1,(a0)+                | X start
    move.w  d2,d3
    lsl.w   #5,d3
    move.w  d3,(a0)+                | Y start
    move.w  #0x0300,(a0)+           | dX
    move.w  #0x0080,(a0)+           | dY
    dbra    d2,2b
    move.w  #1,0xFF8058             | 16-pixel stamps, 256-pixel map, repeat
    move.w  #0x20000/4,0xFF805A     | stamp map
    move.w  #3,0xFF805C             | 4 cells per column
    move.w  #0x10000/4,0xFF805E     | image buffer
    move.w  #0,0xFF8060
    move.w  #64,0xFF8062            | 64 pixels per line
    move.w  #32,0xFF8064            | 32 lines
    move.w  #0x18000/4,0xFF8066     | trace table: starts the operation
9:  rts

| Stamps 1-3 of varied bytes and a 16 x 16 map using them in turn.
asic_scene:
    lea     WRAM+0x80,a0
    move.w  #3*128-1,d0
    moveq   #0,d1
1:  move.b  d1,(a0)+
    addi.b  #37,d1
    dbra    d0,1b
    lea     WRAM+0x20000,a0
    move.w  #255,d0
    moveq   #0,d1
2:  move.w  d1,d2
    andi.w  #3,d2
    beq.s   3f
    ori.w   #0x2000,d2              | half turn
3:  move.w  d2,(a0)+
    addq.w  #1,d1
    dbra    d0,2b
    rts

| Two channels looping over a 256-byte saw wave in bank 0.
pcm_start:
    move.b  #0x00,PCM+2*7+1         | bank 0 for the CPU window
    lea     PCM+0x2000+1,a0         | wave RAM window
    move.w  #255,d0
    moveq   #0,d1
1:  move.b  d1,d2
    andi.b  #0x7F,d2
    bne.s   2f
    moveq   #1,d2
2:  move.b  d2,(a0)
    addq.l  #2,a0
    addq.b  #1,d1
    dbra    d0,1b
    move.b  #0xFF,(a0)              | loop marker after the wave
    moveq   #0,d3                   | channel 0, then channel 1
3:  move.b  d3,d0
    ori.b   #0x40,d0
    move.b  d0,PCM+2*7+1            | select the channel
    move.b  #0xC0,PCM+2*0+1         | envelope
    move.b  #0x7A,PCM+2*1+1         | pan
    move.b  #0x00,PCM+2*2+1         | step low
    move.b  #0x04,PCM+2*3+1         | step high
    move.b  #0x00,PCM+2*4+1         | loop address 0
    move.b  #0x00,PCM+2*5+1
    move.b  #0x00,PCM+2*6+1         | start 0
    addq.b  #1,d3
    cmpi.b  #2,d3
    bne.s   3b
    move.b  #0xFC,PCM+2*8+1         | channels 0 and 1 on
    move.b  #0x80,PCM+2*7+1         | chip on
    rts

level1:
    addq.w  #1,OPS
    rte

    .even
track:
    .word   2
