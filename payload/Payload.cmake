# Turns an installation directory into an installer executable.
#
#   vq_add_installer(<target> DIRECTORY <dir> [DEPENDS <file or target>...])
#   vq_add_installer(<target> STREAM <file> [UNCHECKED] [DEPENDS <file or target>...])
#
# DIRECTORY packs <dir> (stored as "VexilQuelto") into an LZMA-alone stream.
# STREAM embeds a ready-made stream as it is.  Either way the stream is
# unpacked by the decoder (the target vq_decode) and tar, and the build fails
# unless what a user's tar makes of it is a directory VexilQuelto with an
# INSTALL that the user can start (see payload/pack.sh --help); UNCHECKED
# skips that for a stream, and is meant only for tests of the installer's own
# failures.  A stream longer than the target takes fails the build.  Relative
# paths are taken against the caller's source directory.  DEPENDS names what
# makes <dir> or <file>, which is made before it is read (a target must exist
# already).  Every build lists <dir> or <file> again and redoes the stream
# when the listing has changed.  The executable is written as <target>.bin
# next to the other programs of the build.
#
# This file is included by the tree's own CMakeLists.txt; a project of its own
# uses it through add_subdirectory() of the tree.

# The tree's own rooms run the script by this name.
set(VQ_PACK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/pack.sh")

# vq_listing(<name> <path> <listing> <deps>...): the target <name> lists
# <path> into <listing> at every build, after <deps> (files or targets).  The
# build tools cannot spell every name a directory may hold, so they never see
# them: the listing is rewritten only when it differs, and what is made from
# <path> depends on the listing alone.  BYPRODUCTS lets Ninja see that an
# unchanged listing changes nothing.
function(vq_listing name path listing)
  set(files "")
  set(targets "")
  foreach(dep IN LISTS ARGN)
    if(TARGET "${dep}")
      list(APPEND targets "${dep}")
    else()
      list(APPEND files "${dep}")
    endif()
  endforeach()
  add_custom_target(${name}
    COMMAND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pack.sh" --manifest "${path}" "${listing}"
    BYPRODUCTS "${listing}"
    DEPENDS ${files}
    COMMENT "Listing ${path}"
    VERBATIM)
  if(targets)
    add_dependencies(${name} ${targets})
  endif()
endfunction()

function(vq_add_installer target)
  set(pack "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pack.sh")
  set(me "vq_add_installer(${target})")
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNCHECKED" "DIRECTORY;STREAM" "DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " words)
    message(FATAL_ERROR "${me}: unknown argument(s) ${words}; it takes DIRECTORY <dir> "
      "or STREAM <file> [UNCHECKED], and DEPENDS <file or target>...")
  endif()
  foreach(keyword IN ITEMS DIRECTORY STREAM)
    if(keyword IN_LIST arg_KEYWORDS_MISSING_VALUES OR
       (DEFINED arg_${keyword} AND arg_${keyword} STREQUAL ""))
      message(FATAL_ERROR "${me}: ${keyword} is given no path")
    endif()
  endforeach()
  if(DEFINED arg_DIRECTORY AND DEFINED arg_STREAM)
    message(FATAL_ERROR "${me}: DIRECTORY and STREAM are both given; an installer "
      "carries one payload, packed from a directory or taken as a stream")
  endif()
  if(NOT DEFINED arg_DIRECTORY AND NOT DEFINED arg_STREAM)
    message(FATAL_ERROR "${me}: DIRECTORY <dir> or STREAM <file> is required")
  endif()
  if(arg_UNCHECKED AND NOT DEFINED arg_STREAM)
    message(FATAL_ERROR "${me}: UNCHECKED goes with STREAM")
  endif()
  # The payload is assembled where the installer is made, and CMake knows how
  # only where the language was enabled, or below.
  if(NOT CMAKE_ASM_COMPILE_OBJECT)
    message(FATAL_ERROR "${me}: the calling project does not enable ASM, which "
      "embeds the payload; declare it with project(<name> LANGUAGES C CXX ASM)")
  endif()

  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}.payload")
  set(m32 "")
  if(VQ_M32)
    set(m32 --m32)
  endif()
  if(DEFINED arg_DIRECTORY)
    get_filename_component(dir "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    # tar would pack the build as it writes, and fail only on a changed file.
    get_filename_component(real_dir "${dir}" REALPATH)
    get_filename_component(real_work "${work}" REALPATH)
    string(FIND "${real_work}/" "${real_dir}/" at)
    if(at EQUAL 0)
      message(FATAL_ERROR "${me}: the build writes ${work} inside the directory to "
        "pack, ${dir}; configure a build directory outside it")
    endif()
    set(stream "${work}/payload.lzma")
    vq_listing(${target}_manifest "${dir}" "${work}/manifest" ${arg_DEPENDS})
    add_custom_command(OUTPUT "${stream}"
      COMMAND "${pack}" ${m32} "${dir}" "${stream}" "$<TARGET_FILE:vq_decode>"
      DEPENDS "${pack}" "${work}/manifest" vq_decode
      COMMENT "Packing and checking ${dir} for ${target}"
      VERBATIM)
    set(ready "${stream}")
  else()
    get_filename_component(stream "${arg_STREAM}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(checked "${work}/stream.checked")
    set(decoder "")
    set(decode_tool "")
    set(what "the length of ")
    if(NOT arg_UNCHECKED)
      set(decoder vq_decode)
      set(decode_tool "$<TARGET_FILE:vq_decode>")
      set(what "")
    endif()
    vq_listing(${target}_manifest "${stream}" "${work}/manifest" "${stream}" ${arg_DEPENDS})
    add_custom_command(OUTPUT "${checked}"
      COMMAND "${pack}" ${m32} --check "${stream}" ${decode_tool}
      COMMAND ${CMAKE_COMMAND} -E touch "${checked}"
      DEPENDS "${pack}" "${work}/manifest" ${decoder}
      COMMENT "Checking ${what}${stream} for ${target}"
      VERBATIM)
    set(ready "${checked}")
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
  add_dependencies(${target} ${target}_manifest)
  target_link_libraries(${target} PRIVATE vq_launcher)
  # Made in the caller's directory, the installer still gets the flags that
  # the launcher was built with (-m32, the sanitizers).
  foreach(kind IN ITEMS COMPILE LINK)
    get_target_property(options vq_launcher_main ${kind}_OPTIONS)
    if(options)
      set_property(TARGET ${target} APPEND PROPERTY ${kind}_OPTIONS ${options})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${target}.bin"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endfunction()
