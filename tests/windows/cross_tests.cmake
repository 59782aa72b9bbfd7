# The Windows build of the tests, run under Wine on Linux. Fixture generators are host tools: they
# come from a Linux build of the project (QUARN_HOST_BUILD, e.g. build-test), not from this one.
# Only the suites that hold no Linux-only checks are built here; test_dirs is narrowed to them.
set(QUARN_HOST_BUILD "" CACHE PATH "A Linux build folder of this project that has the fixture generators")
if(NOT QUARN_HOST_BUILD OR NOT EXISTS "${QUARN_HOST_BUILD}/tests/fixtures/discgen/quarn-discgen")
  message(FATAL_ERROR "The Windows tests need QUARN_HOST_BUILD: a Linux build folder of this project "
                      "with tests/fixtures/discgen/quarn-discgen built (scripts/build-windows.sh --tests makes one).")
endif()
add_executable(quarn-discgen IMPORTED GLOBAL)
set_target_properties(quarn-discgen PROPERTIES IMPORTED_LOCATION "${QUARN_HOST_BUILD}/tests/fixtures/discgen/quarn-discgen")

set(windows_test_dirs windows platform archive controls savestates settings disc_image disc_reader build_pack title_art prepare launch
                      output episodes soundtrack prompts build app game_files backups)
list(TRANSFORM windows_test_dirs PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
set(test_dirs ${windows_test_dirs})

# Cases that check what only Linux has: settings files behind symbolic links, which MinGW's C++
# library cannot make. (Cases on a file-size limit standing in for a full disk are not compiled for
# Windows, which has none; their reason stands beside them.) And cases Wine cannot stand in for
# Windows in: its Schannel accepts a server certificate that no authority of the
# system's store signed, and it cannot start the packs' stand-in Python (a script). The title art's
# refresh cases make their discs with the host's disc generator through a POSIX shell line, and the
# disc image suite's generated-disc cases run that Linux program directly.
# The preparation's two cases on a small tmpfs data folder (a full disk, files running out midway)
# are not compiled for Windows at all: they mount one, which only Linux can.
set(QUARN_TEST_FILTER "-RefreshTest.LogoBeforeAnyCompositionIsMissing:RefreshTest.TilesComeFromTheDiscWhenTheArchiveWasRewritten:RefreshTest.DiscWithoutUsableArchive:SettingsFileWriter.WritesThroughALinkedSettingsFileAndKeepsTheLink:SettingsFileWriter.ALoopOfLinksIsReportedAndChangesNothing:Packs.TheTestAuthorityIsTrustedOnlyWhenTheTestsNameIt:Packs.ABuildWithoutABuilderFetchesAPackAndRunsItsPython:GeneratedDiscs.*")
