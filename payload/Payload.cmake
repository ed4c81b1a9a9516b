# Turns an installation directory into an installer executable.
#
#   vq_add_installer(<target> DIRECTORY <dir> [DEPENDS <file>...])
#   vq_add_installer(<target> STREAM <file> [DEPENDS <file>...])
#
# DIRECTORY packs <dir> (stored as "VexilQuelto") into an LZMA-alone stream;
# STREAM embeds a ready-made stream as it is.  The executable is written as
# <target>.bin next to the other programs of the build.

set(VQ_PACK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/pack.sh")

function(vq_add_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;STREAM" "DEPENDS")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}.payload")
  if(arg_DIRECTORY)
    set(stream "${work}/payload.lzma")
    set(inputs "")
    if(IS_DIRECTORY "${arg_DIRECTORY}")
      file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${arg_DIRECTORY}/*")
    endif()
    add_custom_command(OUTPUT "${stream}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${work}"
      COMMAND "${VQ_PACK_SCRIPT}" "${arg_DIRECTORY}" "${stream}"
      DEPENDS "${VQ_PACK_SCRIPT}" ${inputs} ${arg_DEPENDS}
      COMMENT "Packing ${arg_DIRECTORY} for ${target}"
      VERBATIM)
  elseif(arg_STREAM)
    set(stream "${arg_STREAM}")
  else()
    message(FATAL_ERROR "vq_add_installer(${target}): DIRECTORY or STREAM is required")
  endif()

  # The stream lies in the code section between c_start and c_end, with no
  # byte in front of it or behind it.
  set(asm "${work}/payload.S")
  file(WRITE "${asm}.in"
    "\t.section .text\n"
    "\t.globl c_start\n"
    "\t.globl c_end\n"
    "c_start:\n"
    "\t.incbin \"@VQ_STREAM@\"\n"
    "c_end:\n"
    "\t.section .note.GNU-stack,\"\",@progbits\n")
  set(VQ_STREAM "${stream}")
  configure_file("${asm}.in" "${asm}" @ONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${stream}")
  if(arg_STREAM)
    set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${stream};${arg_DEPENDS}")
  endif()

  add_executable(${target} $<TARGET_OBJECTS:vq_launcher_main> "${asm}")
  target_link_libraries(${target} PRIVATE vq_launcher)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${target}.bin"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endfunction()

