# Module edges the build can see.
#
# Includes are written from the top of the tree ("console/console.h"), but
# no library sees the whole tree: each one offers its headers through an
# include root of its own under build/include/, made of links to the source
# folders or files it owns. A source reaches a header only through the
# libraries it links, so an include that goes the wrong way fails to build.

# kel_offer_headers(TARGET PUBLIC|INTERFACE PATH...)
#   PATH is a folder or a header, relative to the top of the tree; a pattern
#   with * offers the matching headers.
function(kel_offer_headers target scope)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(pattern IN LISTS ARGN)
    if(pattern MATCHES "\\*")
      file(GLOB paths CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
           ${PROJECT_SOURCE_DIR}/${pattern})
    else()
      set(paths ${pattern})
    endif()
    foreach(path IN LISTS paths)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
        message(FATAL_ERROR "kel_offer_headers(${target}): no ${path}")
      endif()
      get_filename_component(parent ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
