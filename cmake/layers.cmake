# One static library per folder of src/, declared bottom-up. Each library
# compiles against a view of src/ that holds only its own folder and the
# folders of the libraries it depends on (directly or through them), made of
# symbolic links in the build folder. An include of a higher layer therefore
# fails to compile instead of quietly creating a cycle.

set(TAVROLE_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layer-views)

# Every target of the project compiles and links with these options.
function(tavrole_target_options target)
  target_compile_options(${target} PRIVATE ${TAVROLE_FLOAT_FLAGS} ${TAVROLE_WARNING_FLAGS} ${TAVROLE_INSTRUMENT_FLAGS})
  target_link_options(${target} PRIVATE ${TAVROLE_INSTRUMENT_LINK_FLAGS})
endfunction()

# tavrole_layer(FOLDER codec/bc7 [INTERFACE] SOURCES a.cpp ... PATH_SOURCES k.cpp ...
#               DEPENDS tavrole_common ... LIBRARIES ext ...)
# Defines the library tavrole_<folder with / as _> from src/<FOLDER>/.
# SOURCES are compiled once for the baseline; PATH_SOURCES, the vector
# kernels, once per vector path (cmake/simd_paths.cmake), each file's code
# inside the namespace of its path (src/simd/isa.h).
function(tavrole_layer)
  cmake_parse_arguments(LAYER "INTERFACE" "FOLDER" "SOURCES;PATH_SOURCES;DEPENDS;LIBRARIES" ${ARGN})
  string(REPLACE "/" "_" suffix ${LAYER_FOLDER})
  set(name tavrole_${suffix})
  set(visible ${LAYER_FOLDER})
  foreach(dep ${LAYER_DEPENDS})
    get_property(dep_visible GLOBAL PROPERTY ${dep}_VISIBLE)
    if(NOT dep_visible)
      message(FATAL_ERROR "${name} depends on ${dep}, which is not declared below it")
    endif()
    list(APPEND visible ${dep_visible})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY ${name}_VISIBLE ${visible})

  set(view ${TAVROLE_LAYER_VIEWS}/${suffix})
  file(REMOVE_RECURSE ${view})
  foreach(folder ${visible})
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()

  list(TRANSFORM LAYER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/${LAYER_FOLDER}/)
  list(TRANSFORM LAYER_PATH_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/${LAYER_FOLDER}/)
  if(LAYER_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${LAYER_DEPENDS} ${LAYER_LIBRARIES})
  else()
    add_library(${name} STATIC ${LAYER_SOURCES})
    target_include_directories(${name} PRIVATE ${view})
    target_link_libraries(${name} PUBLIC ${LAYER_DEPENDS} ${LAYER_LIBRARIES})
    tavrole_target_options(${name})
    if(LAYER_PATH_SOURCES)
      tavrole_path_objects(${name} VIEW ${view} SOURCES ${LAYER_PATH_SOURCES} LINK ${LAYER_DEPENDS} ${LAYER_LIBRARIES})
    endif()
  endif()
endfunction()
