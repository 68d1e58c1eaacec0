# The registry-value printer, a Windows console program. Its logic is
# built and tested here against a fake registry; the program itself is
# cross-compiled with MinGW-w64 (i686) as a build check when that compiler
# is installed, and never run on this machine.
set(ZKN_REGVALOUT_DIR ${ZKN_PLUGIN_DIR}/tools/regvalout)
add_library(regvalout_logic STATIC ${ZKN_REGVALOUT_DIR}/regvalout.cpp)
target_include_directories(regvalout_logic PUBLIC ${ZKN_REGVALOUT_DIR})

find_program(KV_MINGW_CXX i686-w64-mingw32-g++)
if(KV_MINGW_CXX)
  set(regvalout_exe ${CMAKE_CURRENT_BINARY_DIR}/regvalout.exe)
  add_custom_command(OUTPUT ${regvalout_exe}
                     COMMAND ${KV_MINGW_CXX} -std=c++17 -O2 -Wall -Wextra -municode -static
                             -o ${regvalout_exe} ${ZKN_REGVALOUT_DIR}/regvalout_win.cpp ${ZKN_REGVALOUT_DIR}/regvalout.cpp
                     DEPENDS ${ZKN_REGVALOUT_DIR}/regvalout_win.cpp ${ZKN_REGVALOUT_DIR}/regvalout.cpp
                             ${ZKN_REGVALOUT_DIR}/regvalout.h
                     COMMENT "Cross-compiling the registry-value printer regvalout.exe")
  add_custom_target(regvalout ALL DEPENDS ${regvalout_exe})
else()
  message(STATUS "i686-w64-mingw32-g++ not found (g++-mingw-w64-i686): regvalout.exe is not cross-compiled")
endif()

if(KV_BUILD_TESTS)
  kv_add_gtest(regvalout_tests SOURCES ${ZKN_REGVALOUT_DIR}/tests/regvalout_test.cpp LIBS regvalout_logic)
endif()
