# The JUCE modules compile once, into one static library that every target links.
pkg_check_modules(QUORVANE_MEDIA_LIBS REQUIRED IMPORTED_TARGET
    libpng libjpeg flac vorbis vorbisfile vorbisenc ogg zlib)

add_library(quorvane_juce STATIC)
target_link_libraries(quorvane_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_gui_extra
        juce::juce_opengl
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::QUORVANE_MEDIA_LIBS
        Threads::Threads
        ${CMAKE_DL_LIBS})

target_compile_definitions(quorvane_juce PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Audio devices come through ALSA and JACK. JUCE opens libjack at run time, so a machine without it still starts;
# only the device code needs the switch, so the rest of JUCE and every consumer keep their compiled objects.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp" PROPERTIES
    COMPILE_DEFINITIONS "JUCE_JACK=1;JUCE_JACK_CLIENT_NAME=\"Tavrel 3\"")

# The media players offer MP3 files; only the format code needs the switch.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp" PROPERTIES
    COMPILE_DEFINITIONS "JUCE_USE_MP3AUDIOFORMAT=1")

# Consumers see the module headers and the same module configuration macros the library was built with.
target_include_directories(quorvane_juce INTERFACE
    $<TARGET_PROPERTY:quorvane_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(quorvane_juce INTERFACE
    $<TARGET_PROPERTY:quorvane_juce,COMPILE_DEFINITIONS>)
# Module libraries that link JUCE are opened and closed at run time; GNU unique symbols would pin them in memory.
target_compile_options(quorvane_juce PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
set_target_properties(quorvane_juce PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(quorvane_juce PUBLIC juce::pkgconfig_JUCE_CURL_LINUX_DEPS)
