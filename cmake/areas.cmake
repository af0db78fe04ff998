# Each area of libsrc/ is one static library built from every .cpp in its folder and
# the folders below it (the call layer keeps its rooms in subfolders).
# Files ending in _w.cpp or _a.cpp are the wide or narrow variant of a routine: they
# go into the variant libraries instead, which each deliverable links one of.
set(QV_AREAS "")
set(QV_VARIANT_W_SOURCES "")
set(QV_VARIANT_A_SOURCES "")

function(qv_area name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  set(common "")
  foreach(f IN LISTS srcs)
    if(f MATCHES "_w\\.cpp$")
      list(APPEND QV_VARIANT_W_SOURCES ${f})
    elseif(f MATCHES "_a\\.cpp$")
      list(APPEND QV_VARIANT_A_SOURCES ${f})
    else()
      list(APPEND common ${f})
    endif()
  endforeach()
  if(NOT common)
    set(common ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(qv_${name} STATIC ${common})
  target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/libsrc)
  set(QV_AREAS ${QV_AREAS} qv_${name} PARENT_SCOPE)
  set(QV_VARIANT_W_SOURCES ${QV_VARIANT_W_SOURCES} PARENT_SCOPE)
  set(QV_VARIANT_A_SOURCES ${QV_VARIANT_A_SOURCES} PARENT_SCOPE)
endfunction()

function(qv_finish_areas)
  foreach(v w a)
    string(TOUPPER ${v} V)
    set(srcs ${QV_VARIANT_${V}_SOURCES})
    if(NOT srcs)
      set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(qv_variant_${v} STATIC ${srcs})
    target_include_directories(qv_variant_${v} PUBLIC ${CMAKE_SOURCE_DIR}/libsrc)
  endforeach()
  target_compile_definitions(qv_variant_a PUBLIC QV_NARROW=1)
  # The areas call each other (call layer <-> back-end <-> cursor layer), so they
  # are linked as one group; libraries the driver needs come with them.
  add_library(qv_libs INTERFACE)
  target_link_libraries(qv_libs INTERFACE
    "$<LINK_GROUP:RESCAN,${QV_AREAS}>" md crypt dl pthread)
  # qv_driver_w / qv_driver_a: everything one deliverable is made of, for tests.
  foreach(v w a)
    add_library(qv_driver_${v} INTERFACE)
    target_link_libraries(qv_driver_${v} INTERFACE
      "$<LINK_GROUP:RESCAN,${QV_AREAS},qv_variant_${v}>" md crypt dl pthread)
  endforeach()
  set(QV_AREAS ${QV_AREAS} PARENT_SCOPE)
endfunction()
