# Build-time guest programs for tests: 68000 programs from assembler or C, linked at a
# fixed address and flattened to a binary, and Z80 programs from assembler.
find_program(M68K_AS m68k-linux-gnu-as REQUIRED)
find_program(M68K_GCC m68k-linux-gnu-gcc REQUIRED)
find_program(M68K_LD m68k-linux-gnu-ld REQUIRED)
find_program(M68K_OBJCOPY m68k-linux-gnu-objcopy REQUIRED)
find_program(Z80_ASM z80asm REQUIRED)

set(GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
file(MAKE_DIRECTORY ${GUEST_DIR})

# m68k_program(<name> ORIGIN <address> SOURCES <.s/.S/.c files>... [DEPENDS <files>...])
# Produces ${GUEST_DIR}/<name>.bin and a target guest_<name>. Assembler sources can
# .incbin other guest programs by name (for example a Z80 program a 68000 program loads);
# list those files under DEPENDS.
function(m68k_program name)
  cmake_parse_arguments(G "" "ORIGIN" "SOURCES;DEPENDS" ${ARGN})
  if(NOT G_ORIGIN)
    set(G_ORIGIN 0)
  endif()
  set(objects)
  foreach(src ${G_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    set(obj ${GUEST_DIR}/${name}_${base}.o)
    if(abs MATCHES "\\.c$" OR abs MATCHES "\\.S$")
      add_custom_command(OUTPUT ${obj}
        COMMAND ${M68K_GCC} -m68000 -nostdlib -ffreestanding -fno-pic -O2 -I${GUEST_DIR} -c ${abs} -o ${obj}
        DEPENDS ${abs} ${G_DEPENDS} ${CMAKE_SOURCE_DIR}/tests/guest/sp_header.inc VERBATIM)
    else()
      add_custom_command(OUTPUT ${obj}
        COMMAND ${M68K_AS} -m68000 --register-prefix-optional -I${GUEST_DIR} -I${CMAKE_SOURCE_DIR}/tests/guest ${abs} -o ${obj}
        DEPENDS ${abs} ${G_DEPENDS} ${CMAKE_SOURCE_DIR}/tests/guest/sp_header.inc VERBATIM)
    endif()
    list(APPEND objects ${obj})
  endforeach()
  set(elf ${GUEST_DIR}/${name}.elf)
  set(bin ${GUEST_DIR}/${name}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${M68K_LD} -nostdlib -Ttext=${G_ORIGIN} -e 0 ${objects} -o ${elf}
    COMMAND ${M68K_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${objects} VERBATIM)
  add_custom_target(guest_${name} DEPENDS ${bin})
endfunction()

# z80_program(<name> SOURCE <.asm file>): produces ${GUEST_DIR}/<name>.bin and target guest_<name>.
function(z80_program name)
  cmake_parse_arguments(G "" "SOURCE" "" ${ARGN})
  get_filename_component(abs ${G_SOURCE} ABSOLUTE)
  set(bin ${GUEST_DIR}/${name}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${Z80_ASM} -i ${abs} -o ${bin}
    DEPENDS ${abs} VERBATIM)
  add_custom_target(guest_${name} DEPENDS ${bin})
endfunction()
