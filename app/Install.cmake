# What a Linux desktop needs besides the program: a desktop entry and the
# icon in the hicolor theme (scalable, plus the 48x48 bitmap every theme is
# expected to have). The help viewer and the help file install from help/.

# tavrin-render-icon, the build-time renderer, is made in CMakeLists.txt.
set(icon_pngs)
foreach(size 16 32 48 64 128 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/tavrin.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:tavrin-render-icon> ${CMAKE_CURRENT_SOURCE_DIR}/resources/globe.svg ${size} ${png}
    DEPENDS tavrin-render-icon ${CMAKE_CURRENT_SOURCE_DIR}/resources/globe.svg
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(tavrin-icons ALL DEPENDS ${icon_pngs})

install(FILES resources/globe.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME tavrin.svg)
install(FILES resources/tavrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
