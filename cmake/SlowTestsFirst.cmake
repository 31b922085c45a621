# Read by CTest once the test programs have listed their tests. The tests
# that drive a whole program, a series of processes or LibreOffice start
# first: on a fresh build CTest has no timings of an earlier run, and one of
# them started last would hold up the end of the run on its own. Each cost is
# a rough share of the run, not a limit.
set(_slow_tests
  "^MainRoad\\.=200"
  "^ProgramSignals\\.=150"
  "^UpgradeInterrupted\\.=120"
  "^MacPcTemplates\\.LibreOffice=100"
  "^MainRoadXvfb\\.=80"
  "^MergeFormUnderWindowManager\\.=80"
  "^ProgramRun\\.=60"
  "^MergeInterop\\.=40"
  "^LoginFlow\\.=20"
  "^InstanceDeletion\\.=20")
foreach(_folder platform textcontrol rtfengine store documents player merge gateway app)
  foreach(_test IN LISTS tests_${_folder}_TESTS)
    foreach(_entry IN LISTS _slow_tests)
      string(REGEX MATCH "^(.*)=([0-9]+)$" _ignored "${_entry}")
      set(_pattern "${CMAKE_MATCH_1}")
      set(_cost "${CMAKE_MATCH_2}")
      if(_test MATCHES "${_pattern}")
        set_tests_properties("${_test}" PROPERTIES COST ${_cost})
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
