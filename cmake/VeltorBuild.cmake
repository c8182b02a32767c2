# The build's own helpers, for every folder of the tree: warnings, the header export of each
# library and the check that keeps widgets out of the layers that must not have them.
# Included from the top-level CMakeLists.txt before any folder is added.
include_guard(GLOBAL)

# Warnings for our own code only (imported Qt and GoogleTest headers are system headers). They
# are errors in our own runs; a distribution's newer compiler must not fail on a new warning.
set(VELTOR_WARNINGS -Wall -Wextra -Wpedantic)
if(VELTOR_WERROR)
  list(APPEND VELTOR_WARNINGS -Werror)
endif()
function(veltor_target_warnings target)
  target_compile_options(${target} PRIVATE ${VELTOR_WARNINGS})
endfunction()

# Each library exports only its own folder, under the folder's name ("protocol/frame_codec.h"),
# so an include that crosses a layer the wrong way fails to build. The export is an include
# root of the library's own in the build tree that holds, for each header of the folder, a
# one-line header including the real one by its full path. Forwarding headers rather than a
# link to the folder: a stock Windows build cannot make symbolic links; and rather than copies
# of the headers: messages, debuggers and editors still lead to the file in the tree.
function(veltor_export_headers target)
  get_filename_component(name "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  set(folder "${root}/${name}")
  # Build folders of older trees held a link here: writing through it would overwrite the
  # headers in the tree.
  if(IS_SYMLINK "${folder}")
    file(REMOVE "${folder}")
  endif()
  # A header added to or removed from the folder configures the build again.
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header IN LISTS headers)
    # Written only when its text changes, so a configure rebuilds nothing.
    file(CONFIGURE OUTPUT "${folder}/${header}"
         CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n")
  endforeach()
  file(GLOB forwarded RELATIVE "${folder}" "${folder}/*.h")
  foreach(header IN LISTS forwarded)
    if(NOT header IN_LIST headers)
      file(REMOVE "${folder}/${header}")
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()

# Fails the configure step if anything `target` links, directly or through its dependencies,
# reaches Qt Widgets or Qt Gui. The walk runs once every folder has been added, so it sees
# every target whatever the order of the folders.
function(veltor_check_no_widgets target)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _veltor_check_no_widgets "${target}")
endfunction()

function(_veltor_check_no_widgets target)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    # A static library's private dependencies come as $<LINK_ONLY:...>: they link all the same.
    if(current MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(current "${CMAKE_MATCH_1}")
    endif()
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::(Widgets|Gui)$")
      message(FATAL_ERROR "${target} must not link ${current} (reached through its dependencies)")
    endif()
    if(TARGET ${current})
      get_target_property(links ${current} LINK_LIBRARIES)
      get_target_property(interfaceLinks ${current} INTERFACE_LINK_LIBRARIES)
      foreach(link IN LISTS links interfaceLinks)
        if(link AND NOT link MATCHES "-NOTFOUND$" AND (NOT link MATCHES "^\\$<" OR link MATCHES "^\\$<LINK_ONLY:"))
          list(APPEND pending ${link})
        endif()
      endforeach()
    endif()
  endwhile()
endfunction()
