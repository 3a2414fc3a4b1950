# tvr_copy_scanner_beside(<target>)
# Copies the TavroLuneScanner program into the folder of <target>'s built file after every build
# of <target>. For the VST3 plug-in that folder is TavroLune.vst3/Contents/x86_64-linux/, where the
# plug-in's out-of-process scanner looks for the program beside its own .so.
function(tvr_copy_scanner_beside target)
    add_dependencies(${target} TavroLuneScanner)
    # A rebuilt scanner relinks the target, so the copy below runs again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:TavroLuneScanner>")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                "$<TARGET_FILE:TavroLuneScanner>" "$<TARGET_FILE_DIR:${target}>/TavroLuneScanner"
        VERBATIM)
endfunction()
