# JUCE is compiled exactly once, into two static libraries that everything else links:
#   tvr_juce_core  juce_core and juce_audio_basics: all the humanizing engine needs
#   tvr_juce_gui   the rest of what the plug-in, the hosting and the scanner need
# JUCE's module targets would compile juce_core again into every consumer, so the module
# translation units are listed here by hand and both libraries share one set of settings.

get_target_property(TVR_JUCE_MODULES juce::juce_core INTERFACE_JUCE_MODULE_PATH)

set(TVR_JUCE_SETTINGS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1)

set(TVR_JUCE_GUI_MODULES
    juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors)

function(tvr_add_juce_library name)
    add_library(${name} STATIC)
    foreach(module IN LISTS ARGN)
        target_sources(${name} PRIVATE "${TVR_JUCE_MODULES}/${module}/${module}.cpp")
    endforeach()
    target_include_directories(${name} SYSTEM PUBLIC "${TVR_JUCE_MODULES}")
    target_compile_definitions(${name} PUBLIC ${TVR_JUCE_SETTINGS})
    target_compile_features(${name} PUBLIC cxx_std_17)
    # JUCE's own sources are not ours to keep warning-free.
    target_compile_options(${name} PRIVATE -w)
endfunction()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian's JUCE uses the system's zlib, libpng, libjpeg and FreeType instead of embedded copies.
pkg_check_modules(TVR_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(TVR_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TVR_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TVR_FREETYPE REQUIRED IMPORTED_TARGET freetype2)

tvr_add_juce_library(tvr_juce_core juce_core juce_audio_basics)
target_link_libraries(tvr_juce_core PUBLIC PkgConfig::TVR_ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt)

tvr_add_juce_library(tvr_juce_gui ${TVR_JUCE_GUI_MODULES})
foreach(module IN LISTS TVR_JUCE_GUI_MODULES)
    target_compile_definitions(tvr_juce_gui PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_include_directories(tvr_juce_gui SYSTEM PUBLIC
    "${TVR_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK")
target_link_libraries(tvr_juce_gui PUBLIC tvr_juce_core PkgConfig::TVR_PNG PkgConfig::TVR_JPEG PkgConfig::TVR_FREETYPE)
