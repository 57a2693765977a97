# Run by `cmake --install`: writes the .thumbnailer file with the path of the
# thumbnailer as this install puts it, under the prefix given now (not the
# one the build was configured with), and never with DESTDIR in it, which
# only stages the files. Set by the caller: entry_template, libexec_dir and
# data_dir (each relative to the prefix, or absolute).
foreach(dir libexec_dir data_dir)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_full "${${dir}}")
  else()
    set(${dir}_full "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(thumbnailer_path "${libexec_dir_full}/tolvane-thumbnailer")
set(entry "$ENV{DESTDIR}${data_dir_full}/thumbnailers/tolvane.thumbnailer")
message(STATUS "Installing: ${entry}")
configure_file("${entry_template}" "${entry}" @ONLY)
file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
