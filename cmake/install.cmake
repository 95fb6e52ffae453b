# What `cmake --install` puts under the prefix: the three programs, and for
# the window its desktop entry, AppStream metainfo and icons; a manual page
# for each program. Rules go by target name, so they hold wherever the
# targets are defined, and a build without one of them installs the rest.
include(GNUInstallDirs)

# The desktop entry, metainfo and icon share this id.
set(ORVEL_APP_ID com.loomvale.orvelmfa)
# Where the window will look for its compiled translations.
set(ORVEL_INSTALL_TRANSLATIONSDIR ${CMAKE_INSTALL_DATADIR}/orvelmfa/translations)

foreach(program orvelmfa orvelmfa-cli vqcmd)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

if(TARGET orvelmfa-cli)
    get_property(catalogs GLOBAL PROPERTY ORVEL_CLI_CATALOGS)
    install(FILES ${catalogs} DESTINATION ${ORVEL_INSTALL_TRANSLATIONSDIR})
endif()

if(TARGET orvelmfa)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${ORVEL_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${ORVEL_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    foreach(size 48 96 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/images/mfa_icon_${size}x${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME orvelmfa.png)
    endforeach()
    get_property(qm_files GLOBAL PROPERTY ORVEL_QM_FILES)
    install(FILES ${qm_files} DESTINATION ${ORVEL_INSTALL_TRANSLATIONSDIR})
endif()
