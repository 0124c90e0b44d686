# Installs the build into a temporary prefix, as a user and as root install it, and checks what a DAW and a desktop
# find there: the VST3 bundle with the same files as the built one, the standalone started from bin/ with its
# describer beside it, the desktop entry and its icon; then the offline host renders through the installed bundle.
cmake_minimum_required(VERSION 3.22)
set(work "${BUILD}/install-test")
get_filename_component(BUNDLE "${BUNDLE}" REALPATH)
file(REMOVE_RECURSE "${work}")

function(install_into prefix home)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "HOME=${home}" ${CMAKE_COMMAND} --install "${BUILD}"
                            --prefix "${prefix}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake --install --prefix ${prefix} failed:\n${output}")
    endif()
endfunction()

function(expect_program path)
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(FATAL_ERROR "Not installed: ${path}")
    endif()
    execute_process(COMMAND test -x "${path}" RESULT_VARIABLE not_executable)
    if(not_executable)
        message(FATAL_ERROR "Installed but not executable: ${path}")
    endif()
endfunction()

function(expect_bundle_like_built installed)
    file(GLOB_RECURSE built_files RELATIVE "${BUNDLE}" "${BUNDLE}/*")
    file(GLOB_RECURSE installed_files RELATIVE "${installed}" "${installed}/*")
    list(SORT built_files)
    list(SORT installed_files)
    if(NOT built_files STREQUAL installed_files)
        message(FATAL_ERROR "The installed bundle ${installed} holds\n  ${installed_files}\nthe built one\n  ${built_files}")
    endif()
endfunction()

# Root's kind of install: everything under the prefix. The build tree is left as it was: the install writes nothing
# there but CMake's own list of what it installed.
set(prefix "${work}/usr-local")
file(REMOVE "${BUILD}/plugin/tavrel3.desktop")
install_into("${prefix}" "${work}/root-home")
if(EXISTS "${BUILD}/plugin/tavrel3.desktop")
    message(FATAL_ERROR "The install wrote its desktop entry into the build tree")
endif()
set(bundle "${prefix}/lib/vst3/Tavrel 3.vst3")
expect_program("${bundle}/Contents/x86_64-linux/Tavrel 3.so")
expect_program("${bundle}/Contents/x86_64-linux/quorvane-plugin-describer")
expect_bundle_like_built("${bundle}")
expect_program("${prefix}/lib/tavrel3/Tavrel 3")
expect_program("${prefix}/lib/tavrel3/quorvane-plugin-describer")
execute_process(COMMAND test -x "${prefix}/bin/tavrel3" RESULT_VARIABLE not_executable)
if(not_executable)
    message(FATAL_ERROR "No launcher at ${prefix}/bin/tavrel3")
endif()
if(NOT EXISTS "${prefix}/share/icons/hicolor/scalable/apps/tavrel3.svg")
    message(FATAL_ERROR "No icon under ${prefix}/share/icons")
endif()
file(STRINGS "${prefix}/share/applications/tavrel3.desktop" entry)
foreach(line IN ITEMS "Exec=\"${prefix}/bin/tavrel3\"" "Icon=tavrel3" "Type=Application" "Name=Tavrel 3")
    if(NOT line IN_LIST entry)
        message(FATAL_ERROR "The desktop entry lacks ${line}:\n${entry}")
    endif()
endforeach()
if(EXISTS "${work}/root-home/.vst3")
    message(FATAL_ERROR "An install into ${prefix} wrote into the user's ~/.vst3")
endif()

# A user's install into ~/.local: the bundle goes to ~/.vst3, where hosts look for a user's plug-ins.
set(home "${work}/home")
install_into("${home}/.local" "${home}")
expect_bundle_like_built("${home}/.vst3/Tavrel 3.vst3")
expect_program("${home}/.local/bin/tavrel3")
if(EXISTS "${home}/.local/lib/vst3")
    message(FATAL_ERROR "A user's install put the bundle under ~/.local/lib/vst3, where hosts do not look")
endif()

# The same for a user whose home folder is reached through a link, given the prefix by its real path as
# scripts/install.sh gives it.
file(MAKE_DIRECTORY "${work}/real-home")
file(CREATE_LINK "${work}/real-home" "${work}/linked-home" SYMBOLIC)
install_into("${work}/real-home/.local" "${work}/linked-home")
expect_bundle_like_built("${work}/linked-home/.vst3/Tavrel 3.vst3")
if(EXISTS "${work}/real-home/.local/lib/vst3")
    message(FATAL_ERROR "A user's install through a linked home put the bundle under ~/.local/lib/vst3")
endif()

# The installed bundle plays in a host, in a fresh data folder.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "QUORVANE_DATA_DIR=${work}/data"
                        "${OFFLINE_HOST}" --plugin "${bundle}" --in "${RECORDING}" --block 256
                        --notes "${work}/notes.tsv"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "blocks: " OR NOT EXISTS "${work}/notes.tsv")
    message(FATAL_ERROR "The offline host did not render through ${bundle}:\n${output}\n${errors}")
endif()
file(STRINGS "${work}/notes.tsv" notes)
if(NOT notes)
    message(FATAL_ERROR "The installed plug-in sent no notes over the example phrase:\n${output}")
endif()
file(REMOVE_RECURSE "${work}")
