# `cmake --install` puts the Corvane library in place for other projects:
#   find_package(Corvane 1.0 REQUIRED COMPONENTS http)   # or webform, mail, ftp, mime, core
#   target_link_libraries(app PRIVATE Corvane::http)
# or, without CMake, pkg-config's corvane. The components need the component core and the
# platform layer below it (no Qt): those are installed and exported too, and come along with any
# component target. Inside another project's build the same Corvane:: names are aliases.
include(CMakePackageConfigHelpers)
set(Corvane_VERSION 1.0.0)

# The web form lives in the HTTP unit; its own name reads better in a user's project.
add_library(corv_webform INTERFACE)
target_link_libraries(corv_webform INTERFACE corv_http)

set(_corvane_targets
    win32:win32 winsock:winsock vcl_core:vcl_core corv_core:core corv_mime:mime corv_http:http
    corv_webform:webform corv_mail:mail corv_ftp:ftp)
foreach(_pair ${_corvane_targets})
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _target)
  list(GET _pair 1 _export)
  set_target_properties(${_target} PROPERTIES EXPORT_NAME ${_export})
  add_library(Corvane::${_export} ALIAS ${_target})
  get_target_property(_type ${_target} TYPE)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    # libcorvane_win32.a rather than a bare libwin32.a beside other libraries of the prefix.
    set_target_properties(${_target} PROPERTIES OUTPUT_NAME corvane_${_export})
  endif()
  if(_type STREQUAL "SHARED_LIBRARY")
    # Each finds the others beside it, wherever the prefix is.
    set_target_properties(${_target} PROPERTIES VERSION ${Corvane_VERSION} SOVERSION 1 INSTALL_RPATH "\$ORIGIN")
  endif()
  install(TARGETS ${_target} EXPORT CorvaneTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Headers keep their paths from the repository root, as the sources include them, under a
# folder of the library's own so that its platform/ and corv/ meet no one else's.
foreach(_dir platform/win32 platform/winsock platform/vcl/core corv/core corv/mime corv/http corv/mail corv/ftp)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane/${_dir}
          FILES_MATCHING PATTERN "*.h" PATTERN "detail" EXCLUDE)
endforeach()
set(_corvane_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/Corvane)
install(FILES ${PROJECT_SOURCE_DIR}/corv/README.md DESTINATION ${_corvane_doc})
# The guide's examples, which the tests build and run as they are.
foreach(_program http_get webform_submit mail_send ftp_fetch)
  install(FILES ${PROJECT_SOURCE_DIR}/tests/corv/install/consumer/${_program}.cpp DESTINATION ${_corvane_doc}/examples)
endforeach()

set(_corvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Corvane)
install(EXPORT CorvaneTargets NAMESPACE Corvane:: DESTINATION ${_corvane_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/CorvaneConfigVersion.cmake
                                 VERSION ${Corvane_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/CorvaneConfig.cmake ${PROJECT_BINARY_DIR}/CorvaneConfigVersion.cmake
        DESTINATION ${_corvane_cmake_dir})

# pkg-config finds the prefix from the file's own place, so the prefix may move after install.
# An absolute library folder pins it all to the configured prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_corvane_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _corvane_pc_up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" _corvane_pc_up ${_corvane_pc_up})
  set(_corvane_pc_prefix "\${pcfiledir}/${_corvane_pc_up}")
endif()
foreach(_dir LIBDIR INCLUDEDIR)
  set(_corvane_pc_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(_corvane_pc_${_dir} "${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/corvane.pc.in ${PROJECT_BINARY_DIR}/corvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/corvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
