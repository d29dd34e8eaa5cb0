# The platform layer sits below everything: no target under platform/ may
# link a target of a deliverable. Called once every folder has been added,
# since CMake resolves target names late and a wrong link would otherwise
# only show as a build-order accident.

# Every target defined in `dir` and the folders below it.
function(tavix_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    tavix_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tavix_check_platform_layering)
  set(deliverable_targets)
  foreach(deliverable ${TAVIX_DELIVERABLES})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${deliverable}/CMakeLists.txt)
      tavix_targets_below(${PROJECT_SOURCE_DIR}/${deliverable} targets)
      list(APPEND deliverable_targets ${targets})
    endif()
  endforeach()
  tavix_targets_below(${PROJECT_SOURCE_DIR}/platform platform_targets)
  foreach(target ${platform_targets})
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      # $<LINK_ONLY:x> and similar wrappers name the target inside.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST deliverable_targets)
        message(FATAL_ERROR "platform target ${target} links ${link}, a target of a deliverable: "
                            "the platform layer must not depend on what is built on it")
      endif()
    endforeach()
  endforeach()
endfunction()
