# JUCE side of the build: the modules compiled once, the plug-in, the renderer.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Every JUCE module we use, compiled once in a static library with no sources of ours. `hosting`
# switches on JUCE's own VST3 and LV2 hosting (only the host check in the tests needs it).
function(zarnik_add_juce_modules target hosting)
    add_library(${target} STATIC)
    target_link_libraries(${target}
        PRIVATE juce::juce_audio_utils juce::juce_audio_formats
        PUBLIC juce::juce_recommended_config_flags juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_compile_definitions(${target} PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_PLUGINHOST_VST3=${hosting}
        JUCE_PLUGINHOST_LV2=${hosting}
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_VST=0
        INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target} SYSTEM INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # The LV2 libraries JUCE carries (serd, sord) call their callbacks through pointers of another
    # function type, which Clang's function check reports; the rest of the checks stay on.
    if(ZARNIK_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE -fno-sanitize=function)
    endif()
endfunction()

zarnik_add_juce_modules(zarnik_juce 0)

# Processor and editor code, compiled once and shared by the plug-in, the renderer and the tests.
file(GLOB ZARNIK_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/processor/*.cpp
    ${CMAKE_SOURCE_DIR}/editor/*.cpp)
list(REMOVE_ITEM ZARNIK_PLUGIN_SOURCES ${CMAKE_SOURCE_DIR}/processor/Arp.cpp)
add_library(zarnik_plugin_code STATIC ${ZARNIK_PLUGIN_SOURCES})
target_include_directories(zarnik_plugin_code PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarnik_plugin_code
    PUBLIC zarnik_core zarnik_juce
    PRIVATE zarnik_warnings)

juce_add_plugin(Zarnik
    PRODUCT_NAME "Zarnik"
    COMPANY_NAME "ORMEL AUDIO"
    BUNDLE_ID "audio.ormel.zarnik"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Orml
    PLUGIN_CODE Zrnk
    FORMATS VST3 LV2 Standalone
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Instrument Synth
    LV2URI "urn:ormel-audio:zarnik"
    LV2_SHARED_LIBRARY_NAME Zarnik)

# Debian's JUCE defines the LV2 URI from the plug-in name before reading LV2URI; set it ourselves.
target_compile_definitions(Zarnik PUBLIC
    JucePlugin_LV2URI="$<TARGET_PROPERTY:Zarnik,JUCE_LV2URI>"
    JUCE_VST3_CAN_REPLACE_VST2=0)
target_link_libraries(Zarnik PRIVATE zarnik_plugin_code)

# A sanitized plug-in leaves the sanitizer runtime to the process that loads it (the host test, the
# LV2 helper), so its library may not insist on resolving every symbol itself.
if(ZARNIK_SANITIZE OR ZARNIK_FUZZ)
    foreach(format VST3 LV2)
        target_link_options(Zarnik_${format} PRIVATE "-Wl,-z,undefs")
    endforeach()
endif()

# Offline renderer: hosts the real processor headless, MIDI file in, WAV out.
add_library(zarnik_render_core STATIC cli/OfflineRender.cpp cli/RenderOptions.cpp)
target_link_libraries(zarnik_render_core PUBLIC zarnik_plugin_code PRIVATE zarnik_warnings)
add_executable(zarnik-render cli/RenderMain.cpp)
target_link_libraries(zarnik-render PRIVATE zarnik_render_core zarnik_warnings)
set_target_properties(zarnik-render PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
