# Installs the headers declared in sdk/library/installed-headers.txt: the host surface
# (sdk/library/host-headers.txt) and the project headers it includes. Fails while the declared
# list and that closure differ, so no header is installed by accident or missed. Run at install
# and staging time:
#   cmake -DQV_SOURCE_DIR=... -DQV_HOST_HEADERS_FILE=... -DQV_INSTALLED_HEADERS_FILE=...
#         -DQV_INCLUDE_DESTINATION=... -P QvInstallHeaders.cmake
# or include()d from install(CODE) with the same variables set.

function(_qv_read_list file out)
  file(STRINGS ${file} entries REGEX "^[^#]")
  set(found)
  foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    if(entry)
      list(APPEND found ${entry})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

_qv_read_list(${QV_HOST_HEADERS_FILE} queue)
_qv_read_list(${QV_INSTALLED_HEADERS_FILE} declared)

# The closure over quoted includes (resolved beside the header, else from the repository root).
set(done)
while(queue)
  list(POP_FRONT queue header)
  list(FIND done ${header} seen)
  if(seen GREATER -1)
    continue()
  endif()
  if(NOT EXISTS ${QV_SOURCE_DIR}/${header})
    message(FATAL_ERROR "host surface: ${header} does not exist")
  endif()
  list(APPEND done ${header})
  file(STRINGS ${QV_SOURCE_DIR}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(here ${header} DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    if(EXISTS ${QV_SOURCE_DIR}/${here}/${included})
      set(beside ${here}/${included})
      cmake_path(NORMAL_PATH beside)
      list(APPEND queue ${beside})
    elseif(EXISTS ${QV_SOURCE_DIR}/${included})
      list(APPEND queue ${included})
    endif()
  endforeach()
endwhile()

set(undeclared ${done})
list(REMOVE_ITEM undeclared ${declared})
set(unused ${declared})
list(REMOVE_ITEM unused ${done})
if(undeclared OR unused)
  list(JOIN undeclared "\n  " undeclared)
  list(JOIN unused "\n  " unused)
  message(FATAL_ERROR "sdk/library/installed-headers.txt differs from what the host surface includes\n"
    "included but not declared:\n  ${undeclared}\ndeclared but not included:\n  ${unused}\n"
    "(python3 scripts/host_exports.py --closure > sdk/library/installed-headers.txt)")
endif()

foreach(header IN LISTS declared)
  get_filename_component(dir ${header} DIRECTORY)
  file(INSTALL ${QV_SOURCE_DIR}/${header} DESTINATION ${QV_INCLUDE_DESTINATION}/${dir} MESSAGE_NEVER)
endforeach()
# Headers of an earlier list go (the folder is the SDK's own).
file(GLOB_RECURSE present RELATIVE ${QV_INCLUDE_DESTINATION} ${QV_INCLUDE_DESTINATION}/*)
list(REMOVE_ITEM present ${declared})
foreach(stale IN LISTS present)
  file(REMOVE ${QV_INCLUDE_DESTINATION}/${stale})
endforeach()
