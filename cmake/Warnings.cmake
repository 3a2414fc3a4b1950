# Warnings for our own code only; JUCE's headers come in as system headers.
add_library(tvr_warnings INTERFACE)
target_compile_options(tvr_warnings INTERFACE -Wall -Wextra)
