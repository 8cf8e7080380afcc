# Unity builds (CMAKE_UNITY_BUILD, which the test script turns on for its sanitizer builds) compile
# a target's files in batches: the standard library's, Qt's and GoogleTest's templates are then
# instantiated and compiled once a batch instead of once a file: a batch takes a quarter to a
# half of the processor time of its files compiled one by one, the whole build about a third
# less. A file whose names clash with another's in a batch (helpers of the same name in anonymous
# namespaces, a Qt keyword macro), that gives a class of its own a member of a type local to it (a
# warning once the file is included), or that parses its own headers stays alone.
set(ONDAVERA_UNITY_ALONE
    src/audio/asio/asio_types.cpp
    src/audio/autocue/auto_cue.cpp
    src/audio/layer/jack_host.cpp
    src/audio/layer/shout_caster.cpp
    src/audio/layer/true_length.cpp
    src/core/lists/xml.cpp
    src/core/log/file_manager.cpp
    src/core/log/logger.cpp
    src/core/platform/termination.cpp
    src/core/text/secrets.cpp
    src/core/text/time_value.cpp
    src/database/base_database.cpp
    src/database/database_log_interface.cpp
    src/database/db_template.cpp
    src/database/eldodb_database.cpp
    src/database/itunes_database.cpp
    src/database/ondavera_db.cpp
    src/database/ondavera_db_forms.cpp
    src/database/ondavera_upgrade_scripts.cpp
    src/database/playlist_database.cpp
    src/database/radiodb2_database.cpp
    src/database/sql/mariadb_driver.cpp
    src/database/sql/postgresql_driver.cpp
    src/database/sql/sqlite_driver.cpp
    src/dialogs/browsers/database_browsers.cpp
    src/dialogs/config/config_dialog.cpp
    src/dialogs/config/device_tree.cpp
    src/dialogs/events/event_editor.cpp
    src/dialogs/events/event_list_form.cpp
    src/dialogs/framework/action_dialogs.cpp
    src/dialogs/framework/list_config_page.cpp
    src/dialogs/framework/message_dialog.cpp
    src/dialogs/itemeditor/item_editor.cpp
    src/dialogs/mixdown/mixdown_forms.cpp
    src/dialogs/modulepages/list_pages.cpp
    src/dialogs/modulepages/settings_pages.cpp
    src/dialogs/prelisten/advanced_pfl.cpp
    src/gui/cartwall/cart_player.cpp
    src/gui/cartwall/cartwall_form.cpp
    src/gui/controlpanel/control_panel.cpp
    src/gui/coremodule/gui_notification_plugin.cpp
    src/gui/framework/translate_widgets.cpp
    src/gui/layout/layout_designer.cpp
    src/gui/lists/list_tree_view.cpp
    src/gui/mainwindow/main_form.cpp
    src/gui/players/interactive_players.cpp
    src/gui/players/player_panel.cpp
    src/gui/playlist/playlist_view.cpp
    src/playlist/actions/core_actions.cpp
    src/playlist/actions/event_list.cpp
    src/playlist/containers/container_source.cpp
    src/playlist/files/id3_tags.cpp
    src/playout/assist_rules.cpp
    src/playout/automation_rules.cpp
    src/playout/cart_player_control.cpp
    src/playout/cart_wall_control.cpp
    src/playout/playback_commands.cpp
    src/playout/playback_control.cpp
    src/playout/playback_engine.cpp
    src/playout/playback_engine_files.cpp
    src/playout/source_control.cpp
    src/remote/dmax_remote.cpp
    src/remote/io_port.cpp
    src/remote/joystick_remote.cpp
    src/remote/network_remote.cpp
    src/remote/sas_actions.cpp
    src/remote/sas_remote.cpp
    src/remote/sas_transports.cpp
    src/remote/ui/device_forms.cpp
    src/remote/ui/input_forms.cpp
    src/remote/ui/sas_forms.cpp
    src/scripting/logging/http_log_interface.cpp
    src/scripting/logging/http_module.cpp
    src/scripting/logging/streaming_log_interfaces.cpp
    src/scripting/pascal/interpreter.cpp
    src/scripting/pascal/runtime.cpp
    src/scripting/pascal/stdlib.cpp
    src/scripting/pascal/stdlib_classes.cpp
    src/scripting/script/core_bindings.cpp
    src/scripting/script/db_script_plugin.cpp
    src/scripting/script/device_script_plugins.cpp
    src/scripting/script/sql_script_plugin.cpp
    tests/app/command_order_test.cpp
    tests/app/program_end_test.cpp
    tests/app/skip_missing_test.cpp
    tests/app/slow_load_test.cpp
    tests/audio/auto_cue_analysis_test.cpp
    tests/audio/auto_cue_test.cpp
    tests/audio/bass_asio_test.cpp
    tests/audio/bass_module_test.cpp
    tests/audio/file_type_handler_test.cpp
    tests/audio/icecast_stream_test.cpp
    tests/audio/mixdown_test.cpp
    tests/audio_layer/capture_pcm16_test.cpp
    tests/audio_layer/capture_test.cpp
    tests/audio_layer/format_change_test.cpp
    tests/audio_layer/heard_position_test.cpp
    tests/audio_layer/hostile_file_test.cpp
    tests/audio_layer/jack_host_test.cpp
    tests/audio_layer/mix_test.cpp
    tests/audio_layer/null_output_test.cpp
    tests/audio_layer/realtime_stress_test.cpp
    tests/audio_layer/record_input_test.cpp
    tests/audio_layer/stall_test.cpp
    tests/audio_layer/sync_test.cpp
    tests/audio_layer/tempo_test.cpp
    tests/audio_layer/true_length_test.cpp
    tests/audio_layer/url_stream_test.cpp
    tests/core/atomic_file_test.cpp
    tests/core/base_list_test.cpp
    tests/core/command_words_test.cpp
    tests/core/debug_log_test.cpp
    tests/core/factory_test.cpp
    tests/core/file_manager_test.cpp
    tests/core/instance_test.cpp
    tests/core/modules_test.cpp
    tests/core/objects_stress_test.cpp
    tests/core/persistent_list_test.cpp
    tests/core/program_test.cpp
    tests/core/xml_test.cpp
    tests/database/database_log_interface_test.cpp
    tests/database/manager/db_manager_test.cpp
    tests/database/manager/library_test.cpp
    tests/database/manager/server_import_test.cpp
    tests/database/manager/sync_launcher_test.cpp
    tests/database/ondavera_setup_test.cpp
    tests/database/playlist_generator_test.cpp
    tests/database/server_connection_test.cpp
    tests/database/sql_layer_test.cpp
    tests/database/ui/db_config_forms_test.cpp
    tests/database/zeos_database_test.cpp
    tests/gui/browsers/browser_host_test.cpp
    tests/gui/browsers/database_pages_test.cpp
    tests/gui/browsers/folder_pages_test.cpp
    tests/gui/cartwall_test.cpp
    tests/gui/dialogs/advanced_pfl_test.cpp
    tests/gui/dialogs/event_rules_test.cpp
    tests/gui/dialogs/general_pages_test.cpp
    tests/gui/dialogs/item_editor_pfl_test.cpp
    tests/gui/dialogs/item_editor_test.cpp
    tests/gui/dialogs/mixdown_rules_test.cpp
    tests/gui/dialogs/prelisten_rules_test.cpp
    tests/gui/panel_drop_capture_test.cpp
    tests/gui/player_panels_test.cpp
    tests/gui/playlist_view_test.cpp
    tests/gui/prepare_files_test.cpp
    tests/gui/support/gui_test_main.cpp
    tests/gui/text_playlist_view_test.cpp
    tests/playlist/audio_source_test.cpp
    tests/playlist/called_off_import_test.cpp
    tests/playlist/container_source_test.cpp
    tests/playlist/container_test.cpp
    tests/playlist/cueable_item_test.cpp
    tests/playlist/event_list_test.cpp
    tests/playlist/file_fixtures.cpp
    tests/playlist/file_import_test.cpp
    tests/playlist/item_kinds_test.cpp
    tests/playlist/mp3_handler_test.cpp
    tests/playlist/playlist_fixtures.cpp
    tests/playlist/playlist_storage_test.cpp
    tests/playlist/playlist_test.cpp
    tests/playlist/playlist_timing_test.cpp
    tests/playlist/region_container_test.cpp
    tests/playlist/silence_source_test.cpp
    tests/playout/automation_capture_test.cpp
    tests/playout/cart_wall_test.cpp
    tests/playout/engine_capture_test.cpp
    tests/playout/playback_assist_test.cpp
    tests/playout/playback_engine_test.cpp
    tests/playout/player_commands_test.cpp
    tests/playout/realtime_end_test.cpp
    tests/playout/skip_pass_test.cpp
    tests/playout/source_control_test.cpp
    tests/remote/iowarrior_remote_test.cpp
    tests/remote/network_remote_test.cpp
    tests/remote/remote_controller_test.cpp
    tests/remote/remote_modules_test.cpp
    tests/remote/sas_actions_test.cpp
    tests/remote/sas_console.cpp
    tests/remote/sas_engine_test.cpp
    tests/remote/sas_serial_test.cpp
    tests/remote/serial_port_test.cpp
    tests/remote/serial_remote_test.cpp
    tests/remote/ui/x11_hotkeys_test.cpp
    tests/remote/wm_client_remote_test.cpp
    tests/scripting/db_script_test.cpp
    tests/scripting/device_script_test.cpp
    tests/scripting/http_script_test.cpp
    tests/scripting/logging/http_log_test.cpp
    tests/scripting/logging/streaming_log_test.cpp
    tests/scripting/notification_script_test.cpp
    tests/scripting/scripting_module_test.cpp
    tests/scripting/sql_interfaces_test.cpp
    tests/scripting/sql_script_test.cpp
    tests/scripting/stdlib_test.cpp
    tests/support/mariadb_server.cpp
)

# ondavera_unity_alone(): marks those files, in every target below the calling folder, to be
# compiled alone.
function(ondavera_unity_alone)
    if(NOT CMAKE_UNITY_BUILD)
        return()
    endif()
    _ondavera_folder_targets(${CMAKE_CURRENT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(dir ${target} SOURCE_DIR)
        foreach(source ${sources})
            if(source MATCHES "^\\$<")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
            file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${path})
            get_source_file_property(own ${path} TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
            if(name IN_LIST ONDAVERA_UNITY_ALONE OR own)
                set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endforeach()
endfunction()
