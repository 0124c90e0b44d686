# The layers of the source tree, lowest first. A folder may use (include from, link to) folders of its own rank or
# lower, never higher: shell on top wiring everything; then interface; then the modules and trackers; then the module
# framework, the user interface, state and dsp; the general tools lowest. The longest matching folder names a path.
set(QUORVANE_LAYER_FOLDERS
    "common=0"
    "dsp=1"
    "state=1"
    "ui=2"
    "modules/framework=2"
    "modules=3"
    "trackers=3"
    "tracker_engine=3"
    "instruments=3"
    "interface=4"
    "shell=5")

# The rank and the matching folder of a path relative to the source root; rank -1 for a path in no layer.
function(quorvane_layer_of path out_rank out_folder)
    set(best_rank -1)
    set(best_folder "")
    set(best_length 0)
    foreach(entry IN LISTS QUORVANE_LAYER_FOLDERS)
        string(REPLACE "=" ";" pair "${entry}")
        list(GET pair 0 folder)
        list(GET pair 1 rank)
        string(LENGTH "${folder}" length)
        string(FIND "${path}/" "${folder}/" position)
        if(position EQUAL 0 AND length GREATER best_length)
            set(best_rank ${rank})
            set(best_folder "${folder}")
            set(best_length ${length})
        endif()
    endforeach()
    set(${out_rank} ${best_rank} PARENT_SCOPE)
    set(${out_folder} "${best_folder}" PARENT_SCOPE)
endfunction()

# Whether the source-root-relative path `from` may use `to`.
function(quorvane_layer_allows from to out)
    quorvane_layer_of("${from}" from_rank from_folder)
    quorvane_layer_of("${to}" to_rank to_folder)
    set(allowed TRUE)
    if(from_rank GREATER_EQUAL 0 AND to_rank GREATER from_rank)
        set(allowed FALSE)
    endif()
    set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# Stops the configuration when a library of the source tree links a library of a higher layer.
function(quorvane_check_layer_links)
    set(directories "${PROJECT_SOURCE_DIR}")
    set(libraries "")
    while(directories)
        list(POP_FRONT directories directory)
        get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${children})
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND libraries ${targets})
    endwhile()

    set(violations "")
    foreach(library IN LISTS libraries)
        get_target_property(type ${library} TYPE)
        if(NOT type MATCHES "LIBRARY$")
            continue()
        endif()
        get_target_property(library_dir ${library} SOURCE_DIR)
        file(RELATIVE_PATH library_path "${PROJECT_SOURCE_DIR}" "${library_dir}")
        get_target_property(linked ${library} LINK_LIBRARIES)
        if(NOT linked)
            continue()
        endif()
        foreach(dependency IN LISTS linked)
            if(NOT TARGET ${dependency})
                continue()
            endif()
            get_target_property(imported ${dependency} IMPORTED)
            if(imported)
                continue()
            endif()
            get_target_property(dependency_dir ${dependency} SOURCE_DIR)
            file(RELATIVE_PATH dependency_path "${PROJECT_SOURCE_DIR}" "${dependency_dir}")
            quorvane_layer_allows("${library_path}" "${dependency_path}" allowed)
            if(NOT allowed)
                list(APPEND violations "${library} (${library_path}) links ${dependency} (${dependency_path})")
            endif()
        endforeach()
    endforeach()
    if(violations)
        list(JOIN violations "\n  " text)
        message(FATAL_ERROR "A library links a higher layer:\n  ${text}")
    endif()
endfunction()
