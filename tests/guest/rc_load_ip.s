| origin: 0xFF0000
| Initial program for the translated-code tests that loads new code over old code: two
| routines of the same length take turns in one work-RAM buffer, each called many times
| before the other is copied over it (some of their words are equal, some not).
    .equ    BUF, 0xFFC000
    .equ    OUT, 0xFF8000
    .equ    LOADS, 0xFF8100         | long: routines loaded

start:
    move.w  #0x2700,sr
    lea     OUT,a5
    moveq   #0,d0
    moveq   #0,d6
again:
    lea     routine_a,a0
    bsr.s   load
    bsr.s   calls
    lea     routine_b,a0
    bsr.s   load
    bsr.s   calls
    addq.l  #1,d6
    bra.s   again

| Copies the routine at a0 into the buffer.
load:
    lea     BUF,a1
    moveq   #(routine_b-routine_a)/2-1,d1
1:  move.w  (a0)+,(a1)+
    dbra    d1,1b
    addq.l  #1,LOADS
    rts

calls:
    move.w  #299,d2
1:  jsr     BUF
    move.l  d0,(a5)
    dbra    d2,1b
    rts

routine_a:
    move.l  d0,d1
    addq.l  #1,d1
    lsl.l   #1,d1
    eor.l   d6,d1
    move.l  d1,d0
    rts
routine_b:
    move.l  d0,d1
    addq.l  #3,d1
    lsr.l   #1,d1
    eor.l   d6,d1
    move.l  d1,d0
    rts
