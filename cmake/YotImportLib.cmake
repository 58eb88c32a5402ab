# The MinGW import library of YOTSYNC.dll, made with dlltool from the export
# names of the module-definition file: a host's reference to the stdcall
# symbol _Name@N binds to the DLL's plain export Name, or to the decorated
# export _Name@N for the functions that have no plain name. (The import
# library ld writes from the same file would name the aliases instead.)
function(yot_mingw_import_library target def_file)
  file(STRINGS "${def_file}" lines REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_@]*=")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[ \t]*([A-Za-z0-9_@]+)=" _ "${line}")
    list(APPEND names "${CMAKE_MATCH_1}")
  endforeach()

  set(import_def "LIBRARY YOTSYNC.dll\nEXPORTS\n")
  foreach(name IN LISTS names)
    if(name MATCHES "^_([A-Za-z0-9_]+)@([0-9]+)$")
      set(plain "${CMAKE_MATCH_1}")
      set(bytes "${CMAKE_MATCH_2}")
      if("${plain}" IN_LIST names)
        string(APPEND import_def "  ${plain}@${bytes} == ${plain}\n")
      else()
        string(APPEND import_def "  ${plain}@${bytes} == ${name}\n")
      endif()
    endif()
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/yotsync-import.def")
  file(WRITE "${out}" "${import_def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def_file}")

  find_program(YOT_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${YOT_DLLTOOL}" --def "${out}" --output-lib "$<TARGET_LINKER_FILE:${target}>"
    COMMENT "Writing the import library of YOTSYNC.dll"
    VERBATIM)
endfunction()

# The MSVC-style import library YOTSYNC.lib, written by lld-link from a
# module-definition file of the DLL's decorated export names alone: an MSVC
# host's reference to _Name@N then imports exactly the export _Name@N, which
# the DLL has for every function (for two functions it is the only name).
function(yot_msvc_import_library target def_file)
  file(STRINGS "${def_file}" lines REGEX "^[ \t]*_[A-Za-z0-9_]+@[0-9]+=")
  set(msvc_def "LIBRARY YOTSYNC.dll\nEXPORTS\n")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[ \t]*(_[A-Za-z0-9_]+@[0-9]+)=" _ "${line}")
    string(APPEND msvc_def "  ${CMAKE_MATCH_1}\n")
  endforeach()
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/msvc")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/yotsync-msvc.def" "${msvc_def}")

  find_program(YOT_LLD_LINK NAMES lld-link REQUIRED)
  # Given only a module-definition file, lld-link writes the import library
  # (named after /out) and no DLL.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${YOT_LLD_LINK}" /nologo /machine:x86 "/def:${folder}/yotsync-msvc.def"
            "/out:${folder}/YOTSYNC.dll"
    COMMENT "Writing the MSVC import library YOTSYNC.lib"
    VERBATIM)
  set_property(TARGET ${target} PROPERTY YOT_MSVC_IMPORT_LIBRARY "${folder}/YOTSYNC.lib")
endfunction()
