# The page in a real browser: Debian's headless chromium loads the page that
# boardsim writes for each example board; the screenshot is decoded with
# libpng.
find_package(PNG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(test_browser PRIVATE PNG::PNG nlohmann_json::nlohmann_json)
target_compile_definitions(test_browser PRIVATE BIOP_BOARDS_DIR="${CMAKE_SOURCE_DIR}/boards"
  BIOP_BOARDSIM="$<TARGET_FILE:boardsim>")
add_dependencies(test_browser boardsim)
