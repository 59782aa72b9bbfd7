# Run as a script: lays out the page's served files in OUT, the folder the executable embeds.
#   app.js     the files of SCRIPTS joined in the byte order of their names (ui/src/00-bridge.js,
#              01-helpers.js, 10-state.js, ... 99-start.js), one classic script in strict mode;
#              a new page is one new file whose number sorts it among the pages, before 99-start.js
#   the rest   the files of STATIC copied under their names relative to UI (index.html, style.css,
#              images/...)
# Arguments: UI, OUT, SCRIPTS and STATIC (lists joined with "|").
string(REPLACE "|" ";" SCRIPTS "${SCRIPTS}")
string(REPLACE "|" ";" STATIC "${STATIC}")
if(NOT SCRIPTS)
  message(FATAL_ERROR "No page script sources given")
endif()

set(names "")
foreach(f IN LISTS SCRIPTS)
  get_filename_component(name "${f}" NAME)
  list(APPEND names "${name}")
  set(path_of_${name} "${f}")
endforeach()
list(SORT names COMPARE STRING)

set(out "// The launcher page's script, joined at build time from ui/src in name order. Edit those files.\n'use strict';\n")
foreach(name IN LISTS names)
  file(READ "${path_of_${name}}" text)
  string(APPEND out "\n// ---- ui/src/${name}\n${text}")
endforeach()
file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/app.js" "${out}")

foreach(f IN LISTS STATIC)
  file(RELATIVE_PATH rel "${UI}" "${f}")
  get_filename_component(dir "${OUT}/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${f}" "${OUT}/${rel}")
  # A copy may keep the source's time; the build must see its outputs as newer than its inputs.
  file(TOUCH "${OUT}/${rel}")
endforeach()
