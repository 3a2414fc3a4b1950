# tvr_mend_vst3_wrapper()
# The plug-in's VST3 wrapper is compiled from a copy of JUCE 7.0.5's with one line mended.
#
# On Linux the wrapper keeps the host's run loop once for every attached editor view (a multiset)
# and registers the framework's file descriptors (its X connection, its message queue) with it
# while any is left. A view going erases the run loop by value, which takes every entry of it: with
# two instances in a host that gives all views the same run loop (Ardour, JUCE's own hosting),
# closing or deleting one left the other's editor unserviced, painting nothing and taking no input
# until some view was attached again. The mended line erases that view's entry alone.
#
# A framework whose wrapper no longer has the line is compiled as it is.
function(tvr_mend_vst3_wrapper)
    get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(client "${module_path}/juce_audio_plugin_client")
    set(wrapper "${client}/VST3/juce_VST3_Wrapper.cpp")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper}")

    file(READ "${wrapper}" text)
    set(faulty "refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });")
    string(FIND "${text}" "${faulty}" at)
    if(at EQUAL -1)
        message(STATUS "JUCE's VST3 wrapper no longer forgets every view's run loop: compiled as it is")
        return()
    endif()

    string(REPLACE "${faulty}"
        "refreshAttachedEventLoop ([this, runLoop] { if (const auto it = hostRunLoops.find (runLoop); it != hostRunLoops.end()) hostRunLoops.erase (it); });"
        text "${text}")
    # The copy lives in the build tree: its includes relative to the wrapper's folder point back there.
    string(REPLACE "#include \"../utility/" "#include \"${client}/utility/" text "${text}")

    set(mended "${CMAKE_BINARY_DIR}/juce_mended/juce_VST3_Wrapper.cpp")
    # Written only when it changes, so that configuring again does not rebuild the wrapper.
    set(old "")
    if(EXISTS "${mended}")
        file(READ "${mended}" old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE "${mended}" "${text}")
    endif()

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${mended}")
    if(NOT "${mended}" IN_LIST sources)
        message(FATAL_ERROR "JUCE's VST3 client sources do not name juce_audio_plugin_client_VST3.cpp: ${sources}")
    endif()
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()
