# nlohmann-json is header-only: a cross build, whose mingw-w64 tree has no
# copy, takes the headers of Debian's nlohmann-json3-dev that the native build
# uses. Only their folder goes on the include path, through a link in the
# build tree: the host's /usr/include itself would put its C library's headers
# in front of the target's. Gives nlohmann_json::nlohmann_json and
# nlohmann_json_VERSION, as find_package(nlohmann_json) does.
find_package(nlohmann_json 3 CONFIG QUIET NO_CMAKE_FIND_ROOT_PATH)
if(nlohmann_json_FOUND)
  get_target_property(NLOHMANN_JSON_HOST_DIRS nlohmann_json::nlohmann_json
                      INTERFACE_INCLUDE_DIRECTORIES)
  find_path(NLOHMANN_JSON_HOST_INCLUDE nlohmann/json.hpp PATHS ${NLOHMANN_JSON_HOST_DIRS}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(NLOHMANN_JSON_INCLUDE ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${NLOHMANN_JSON_INCLUDE})
  file(CREATE_LINK ${NLOHMANN_JSON_HOST_INCLUDE}/nlohmann ${NLOHMANN_JSON_INCLUDE}/nlohmann SYMBOLIC)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${NLOHMANN_JSON_INCLUDE})
endif()
