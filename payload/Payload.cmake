# Turns an installation directory into an installer executable.
#
#   vq_add_installer(<target> DIRECTORY <dir> [DEPENDS <file or target>...])
#   vq_add_installer(<target> STREAM <file> [UNCHECKED] [DEPENDS <file>...])
#
# DIRECTORY packs <dir> (stored as "VexilQuelto") into an LZMA-alone stream;
# <dir> must hold an executable INSTALL, or a relative link to one inside it.
# DEPENDS names what makes <dir>, which is made before <dir> is read (a
# target must exist already).  STREAM embeds a ready-made stream as it is,
# once the decoder (the target vq_decode) and tar have shown that it unpacks
# to an executable VexilQuelto/INSTALL; UNCHECKED skips that, and is meant
# only for tests of the installer's own failures.  A stream of 2 GiB or more
# fails the build.  The executable is written as <target>.bin next to the
# other programs of the build.

set(VQ_PACK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/pack.sh")

function(vq_add_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNCHECKED" "DIRECTORY;STREAM" "DEPENDS")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}.payload")
  if(arg_UNCHECKED AND NOT arg_STREAM)
    message(FATAL_ERROR "vq_add_installer(${target}): UNCHECKED goes with STREAM")
  endif()
  if(arg_DIRECTORY)
    get_filename_component(dir "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(stream "${work}/payload.lzma")
    set(manifest "${work}/manifest")
    set(files "")
    set(targets "")
    foreach(dep IN LISTS arg_DEPENDS)
      if(TARGET "${dep}")
        list(APPEND targets "${dep}")
      else()
        list(APPEND files "${dep}")
      endif()
    endforeach()
    # The build tools cannot spell every name a directory may hold, so they
    # never see them: the listing is taken anew at each build and rewritten
    # only when it differs, and the stream depends on the listing alone.
    # BYPRODUCTS lets Ninja see that an unchanged listing changes nothing.
    add_custom_target(${target}_manifest
      COMMAND "${VQ_PACK_SCRIPT}" --manifest "${dir}" "${manifest}"
      BYPRODUCTS "${manifest}"
      DEPENDS ${files}
      VERBATIM)
    if(targets)
      add_dependencies(${target}_manifest ${targets})
    endif()
    add_custom_command(OUTPUT "${stream}"
      COMMAND "${VQ_PACK_SCRIPT}" "${dir}" "${stream}"
      DEPENDS "${VQ_PACK_SCRIPT}" "${manifest}"
      COMMENT "Packing ${dir} for ${target}"
      VERBATIM)
    set(ready "${stream}")
  elseif(arg_STREAM)
    set(stream "${arg_STREAM}")
    set(checked "${work}/stream.checked")
    set(decoder "")
    set(decode_tool "")
    set(what "the length of ")
    if(NOT arg_UNCHECKED)
      set(decoder vq_decode)
      set(decode_tool "$<TARGET_FILE:vq_decode>")
      set(what "")
    endif()
    add_custom_command(OUTPUT "${checked}"
      COMMAND "${VQ_PACK_SCRIPT}" --check "${stream}" ${decode_tool}
      COMMAND ${CMAKE_COMMAND} -E touch "${checked}"
      DEPENDS "${VQ_PACK_SCRIPT}" "${stream}" ${decoder} ${arg_DEPENDS}
      COMMENT "Checking ${what}${stream} for ${target}"
      VERBATIM)
    set(ready "${stream};${checked}")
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
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${ready}")

  add_executable(${target} $<TARGET_OBJECTS:vq_launcher_main> "${asm}")
  if(arg_DIRECTORY)
    add_dependencies(${target} ${target}_manifest)
  endif()
  target_link_libraries(${target} PRIVATE vq_launcher)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${target}.bin"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endfunction()

