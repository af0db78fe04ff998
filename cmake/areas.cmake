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
  add_library(qv_${name} STATIC ${common})
  target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/libsrc)
  set(QV_AREAS ${QV_AREAS} qv_${name} PARENT_SCOPE)
  set(QV_VARIANT_W_SOURCES ${QV_VARIANT_W_SOURCES} PARENT_SCOPE)
  set(QV_VARIANT_A_SOURCES ${QV_VARIANT_A_SOURCES} PARENT_SCOPE)
endfunction()

function(qv_finish_areas)
  foreach(v w a)
    string(TOUPPER ${v} V)
    add_library(qv_variant_${v} STATIC ${QV_VARIANT_${V}_SOURCES})
    target_include_directories(qv_variant_${v} PUBLIC ${CMAKE_SOURCE_DIR}/libsrc)
  endforeach()
  target_compile_definitions(qv_variant_a PUBLIC QV_NARROW=1)
  # qv_driver_w / qv_driver_a: everything one deliverable is made of, for tests.  The
  # areas are linked from the top layer down, so that each library resolves what the
  # ones before it call.  Two pairs call each other and are linked as groups: the
  # back-end and the cursor layer (the crossing docs/layout.md's "Layers" section names),
  # and the platform with the deliverable's twins (the platform reads the product name
  # a twin gives; the wide installer twin loads its functions through the platform).
  foreach(v w a)
    add_library(qv_driver_${v} INTERFACE)
    target_link_libraries(qv_driver_${v} INTERFACE
      qv_odbc qv_dtc
      "$<LINK_GROUP:RESCAN,qv_drv_pgr95,qv_scrs>"
      "$<LINK_GROUP:RESCAN,qv_platform,qv_variant_${v}>"
      qv_util md crypt dl pthread)
  endforeach()
  set(QV_AREAS ${QV_AREAS} PARENT_SCOPE)
endfunction()
