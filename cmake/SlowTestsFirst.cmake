# Read by CTest once the test programs have listed their tests. The longest
# tests (a series of processes, large inputs, waits on a peer) start first:
# on a fresh build CTest has no timings of an earlier run, and one of them
# started last would hold up the end of the run on its own. Each cost is a
# rough share of the run, not a limit.
set(_slow_tests
  "^UpgradeInterrupted\\.=120"
  "^UpgradePartial\\.=60"
  "^UpdateSwapKill\\.=40"
  "^EveryPage/DbDamageSweep\\.=30"
  "^InstanceSave\\.LargeValue=40"
  "^InstanceImport\\.ManyFields=40"
  "^RegistryScale\\.=30"
  "^DemoGateway\\.TheWait=30"
  "^DataSourceScale\\.=20"
  "^Transport\\.SlowServers=20"
  "^MainRoad\\.=20"
  "^ProgramSignals\\.=20"
  "^MainRoadXvfb\\.=15"
  "^MergeFormUnderWindowManager\\.=15"
  "^ProgramRun\\.=15"
  "^(MacPcTemplates|MergeInterop|LibreOfficeLetter|MacPcCharsets)\\.LibreOffice=15"
  "^PlayerSteps\\.=15"
  "^LoginFlow\\.=10"
  "^InstanceDeletion\\.=10")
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
