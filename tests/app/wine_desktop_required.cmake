# Read by CTest after the app tests are discovered: the ones that start a served launcher need
# Wine's desktop up first (app_wine_desktop).
set_tests_properties(${app_cli_tests_TESTS} ${app_bridge_attack_tests_TESTS} PROPERTIES FIXTURES_REQUIRED wine_desktop)
