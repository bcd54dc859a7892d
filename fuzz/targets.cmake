# libFuzzer targets, one per parser that takes outside input. Each links the program's
# static library (the linker takes only the objects a target uses) and libFuzzer's driver.
# Built only with -DPARLUNE_FUZZ=ON and clang (included by the top-level CMakeLists.txt
# once every library exists); scripts/fuzz builds and runs them.

set(PARLUNE_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set(PARLUNE_FUZZ_TARGETS)

function(parlune_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${PARLUNE_FUZZ_DIR}/${name}_fuzz.cpp)
  target_include_directories(fuzz_${name} PRIVATE ${PARLUNE_FUZZ_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set(PARLUNE_FUZZ_TARGETS ${PARLUNE_FUZZ_TARGETS} fuzz_${name} PARENT_SCOPE)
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
parlune_fuzz_target(tile_container LIBS parlune_lib)
parlune_fuzz_target(control_routes LIBS parlune_lib parlune_fakes)
parlune_fuzz_target(runtime_record LIBS parlune_lib)
parlune_fuzz_target(device_directory LIBS parlune_lib)
if(TARGET parlune_server_core)
  parlune_fuzz_target(server_messages LIBS parlune_server_core)
endif()

add_custom_target(fuzz_all DEPENDS ${PARLUNE_FUZZ_TARGETS})
