# One fuzz target per parser that takes outside input. Each links the program's static
# library (the linker takes only the objects a target uses) and one of two drivers:
#  - with -DPARLUNE_FUZZ=ON (clang, build-fuzz/, scripts/fuzz): libFuzzer's, as fuzz_<name>;
#  - in the test builds (GCC, build/ and build-asan/): fuzz/replay_main.cpp, as
#    fuzz_replay_<name>, registered as the unit test "fuzz_replay_<name>" that feeds every
#    file of fuzz/corpus/<name>/ once, so a fixed finding stays fixed. The replay programs
#    are built with parlune_unit_tests (scripts/test builds that target under ASan+UBSan).
# Included by the top-level CMakeLists.txt once every library exists.
include_guard(GLOBAL)

set(PARLUNE_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set(PARLUNE_FUZZ_TARGETS)

if(NOT PARLUNE_FUZZ)
  # The targets read structured input through LLVM's header-only FuzzedDataProvider. It
  # sits among clang's own headers, which must not shadow GCC's: only it is copied into
  # an include folder of the build.
  file(GLOB _parlune_fdp /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
  list(SORT _parlune_fdp)
  list(POP_BACK _parlune_fdp _parlune_fdp_newest)
  if(NOT _parlune_fdp_newest)
    message(FATAL_ERROR "fuzzer/FuzzedDataProvider.h not found (Debian: libclang-rt-14-dev)")
  endif()
  configure_file(${_parlune_fdp_newest} ${CMAKE_BINARY_DIR}/fuzz_include/fuzzer/FuzzedDataProvider.h
                 COPYONLY)
endif()

function(parlune_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(PARLUNE_FUZZ)
    add_executable(fuzz_${name} ${PARLUNE_FUZZ_DIR}/${name}_fuzz.cpp)
    target_include_directories(fuzz_${name} PRIVATE ${PARLUNE_FUZZ_DIR})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set(PARLUNE_FUZZ_TARGETS ${PARLUNE_FUZZ_TARGETS} fuzz_${name} PARENT_SCOPE)
  else()
    add_executable(fuzz_replay_${name} ${PARLUNE_FUZZ_DIR}/${name}_fuzz.cpp
                                       ${PARLUNE_FUZZ_DIR}/replay_main.cpp)
    target_include_directories(fuzz_replay_${name} PRIVATE ${PARLUNE_FUZZ_DIR}
                                                           ${CMAKE_BINARY_DIR}/fuzz_include)
    target_link_libraries(fuzz_replay_${name} PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} ${PARLUNE_FUZZ_DIR}/corpus/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS unit TIMEOUT 120)
    add_dependencies(parlune_unit_tests fuzz_replay_${name})
  endif()
endfunction()

parlune_fuzz_target(env_file LIBS parlune_lib)
parlune_fuzz_target(overlay_tail LIBS parlune_lib)
parlune_fuzz_target(launch_args LIBS parlune_lib)
parlune_fuzz_target(identity_value LIBS parlune_lib)
parlune_fuzz_target(signaling_message LIBS parlune_lib)
parlune_fuzz_target(ice_answer LIBS parlune_lib)
parlune_fuzz_target(service_offer LIBS parlune_lib)
parlune_fuzz_target(remote_input LIBS parlune_lib)
parlune_fuzz_target(datachannel_dispatch LIBS parlune_lib)
parlune_fuzz_target(frame_chunks LIBS parlune_lib)
parlune_fuzz_target(clipboard_parts LIBS parlune_lib)
parlune_fuzz_target(tile_container LIBS parlune_lib)
parlune_fuzz_target(control_routes LIBS parlune_lib parlune_fakes)
parlune_fuzz_target(runtime_record LIBS parlune_lib)
parlune_fuzz_target(device_directory LIBS parlune_lib)
parlune_fuzz_target(update_answers LIBS parlune_lib)
if(TARGET parlune_server_core)
  parlune_fuzz_target(server_messages LIBS parlune_server_core)
  parlune_fuzz_target(ws_frames LIBS parlune_server_core)
endif()

if(PARLUNE_FUZZ)
  add_custom_target(fuzz_all DEPENDS ${PARLUNE_FUZZ_TARGETS})
endif()
