| origin: 0xFF0000
| Smallest initial program: count in D0 forever.
start:
    moveq   #0,d0
loop:
    addq.l  #1,d0
    bra.s   loop
