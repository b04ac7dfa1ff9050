# Run by CPack once the package is made. CPack's Installed-Size counts a link by what it points at inside
# the staging tree, so /usr/bin/corvane counts the whole program a second time, and it takes 4 KiB for
# every folder. The package is made again by dpkg-deb with the field counted as dpkg-gencontrol counts
# it: every file and link in KiB rounded up, 1 KiB for every folder. (The control part is not installed and
# is not counted.)
#
# The remade package is reproducible: every entry is dated at the changelog's top entry
# (CPACK_CORVANE_SOURCE_DATE_EPOCH), which dpkg-deb also writes into the archive's members, owned by
# root, in dpkg-deb's sorted order; and every mode is set here, whatever umask the build, the staging
# install and the extraction ran under: folders 0755, files 0755 when executable, else 0644.
cmake_policy(SET CMP0009 NEW)  # the listing below must not follow links into the folders they name

find_program(dpkg_deb dpkg-deb REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)

  set(kib 1)  # the top folder, "./" in the package
  file(GLOB_RECURSE entries LIST_DIRECTORIES TRUE RELATIVE ${tree} ${tree}/*)
  foreach(entry ${entries})
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK ${tree}/${entry})
      file(READ_SYMLINK ${tree}/${entry} target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY ${tree}/${entry})
      set(bytes 1)
    else()
      file(SIZE ${tree}/${entry} bytes)
    endif()
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endforeach()

  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND find ${tree} -type d -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${tree} -type f -perm /0111 -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${tree} -type f ! -perm /0111 -exec chmod 0644 {} + COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${tree} -exec touch --no-dereference --date=@${CPACK_CORVANE_SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CPACK_CORVANE_SOURCE_DATE_EPOCH}
                          ${dpkg_deb} --root-owner-group -Zxz --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
  message(STATUS "Installed-Size: ${kib} KiB")
endforeach()
