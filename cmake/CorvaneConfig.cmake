# find_package(Corvane [1.0] [COMPONENTS http webform mail ftp mime core])
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/CorvaneTargets.cmake")

# A misspelt component must fail here, not at the link.
foreach(_corvane_component IN ITEMS http webform mail ftp mime core)
  set(Corvane_${_corvane_component}_FOUND TRUE)
endforeach()
foreach(_corvane_component IN LISTS Corvane_FIND_COMPONENTS)
  if(NOT Corvane_${_corvane_component}_FOUND AND Corvane_FIND_REQUIRED_${_corvane_component})
    set(Corvane_FOUND FALSE)
    set(Corvane_NOT_FOUND_MESSAGE
        "Corvane has no component \"${_corvane_component}\"; it has http, webform, mail, ftp, mime and core")
  endif()
endforeach()
unset(_corvane_component)
