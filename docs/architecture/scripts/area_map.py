#!/usr/bin/env python3
"""The proposed area map as data, checked against src/app/app.h: every App field and
method must be placed exactly once (an area, or App itself as composition root / UI face).
Run from the repository root. Prints leftovers and double placements; exit code 1 on any."""
import subprocess, sys, collections

# area -> (folder/header, fields {name: new name}, methods {name: new name})
AREAS = {
 'App (composition root)': ('src/app/app.h', {
    'ctx': 'App::ui_ (set once by setUIContext)',
    'platform_': 'App::platform_ (set once; areas get their facility at construction)',
    'serviceStopChan': 'App::processStop_ (one-shot std::stop_source; DirectSignalingPort::stopService requests it, ProcessLifecycle::runHeadless waits on it)',
    'mu': 'removed (each area has its own lock)',
  }, {
    'setUIContext': 'App::setUIContext', 'emit': 'App::emit (App is the EventSink the areas get)',
    'uiContext': 'App::uiContext', 'hasUIContext': 'App::hasUIContext', 'platform': 'App::platform',
    'initializeDeviceIdentity': 'App::initializeDeviceIdentity (composition: LocalIdentity::initialize, which runs the SessionState change inside its lock; the LifecycleSteps double calls it)',
    'stateCopy': 'removed: SessionState::snapshot',
    'devicesCopy': 'removed: DeviceStore::directory',
    'screenConfigCopy': 'removed: ScreenService::config',
    'bitDepthValue': 'removed: ScreenService::stored().bitDepth',
    'pendingICECopy': 'removed: CandidateBuffer::all',
  }),
 'App (UI face: one-line forwards, bound by name)': ('src/app/app.h + src/app/app_face.cpp', {}, {
    'GetRuntimeMode': 'RuntimeModeOf(role_, LocalControl::socketInEffect)', 'Greet': 'stays (no state)', 'ClientLog': 'stays (no state)',
    'GetUseCorvaneCodec': 'codec_preference.h', 'SetUseCorvaneCodec': 'codec_preference.h + PreferenceForwarding::codec',
    'HandleRemoteInput': 'RemoteControl::handleInput',
    'GetDisplayIndex': 'ScreenService::displayIndex', 'SetDisplayIndex': 'ScreenService::setDisplayIndex',
    'GetDisplayInfo': 'ScreenService::displayInfo', 'GetScreenConfig': 'ScreenService::config',
    'SetScreenConfig': 'ScreenService::setConfig', 'GetFPS': 'ScreenService::fps', 'GetQuality': 'ScreenService::quality',
    'GetTargetHeight': 'ScreenService::targetHeight', 'SetTargetHeight': 'ScreenService::setTargetHeight',
    'GetBitDepth': 'ScreenService::bitDepth', 'SetBitDepth': 'ScreenService::setBitDepth',
    'StopScreenStream': 'ScreenService::stop',
    'GetDeviceDirectory': 'DeviceStore::directory', 'GetDeviceDirectoryProblem': 'DeviceStore::loadProblem',
    'SaveDevice': 'DeviceStore::save', 'DeleteSavedDevice': 'DeviceStore::remove',
    'SaveThemeSettings': 'DeviceStore::setTheme', 'GetThemeSettings': 'DeviceStore::theme',
    'PauseSignaling': 'SignalingPort::pause', 'ResumeSignaling': 'SignalingPort::resume',
    'IsSignalingPaused': 'SignalingPort::isPaused', 'StopService': 'SignalingPort::stopService',
    'SendOffer': 'SessionFlow::sendOffer', 'SendAnswer': 'SignalingPort::sendAnswer',
    'SendICECandidate': 'SignalingPort::sendIceCandidate', 'SendSignalingError': 'SignalingClient::send("error")',
    'SetConnected': 'SessionFlow::setConnected', 'Disconnect': 'SessionFlow::disconnect("")',
    'DisconnectPeer': 'SessionFlow::disconnect', 'GetState': 'SessionState::snapshot',
    'OnDataChannelOpen': 'SessionFlow::dataChannelOpen', 'OnDataChannelMessage': 'SessionFlow::dataChannelMessage',
    'GetICEConfig': 'ice_config.h iceConfigOrDefaults()',
    'GetAudioDevices': 'AudioService::devices', 'SaveAudioSettings': 'AudioService::saveSettings',
    'GetAudioSettings': 'AudioService::settings', 'ToggleAudioStream': 'AudioService::toggle',
    'OpenWidget': 'SessionWidget::open', 'WidgetAction': 'OwnerLink::postAction when linked, else WidgetActions::handle',
    'GetWidgetParentState': 'OwnerLink::ownerState',
    'PollWidgetICE': 'OwnerLink::pollIce when linked, else CandidateBuffer::take',
    'CheckUpdate': 'Updater::check', 'StartUpdate': 'Updater::start', 'GetCheckUpdates': 'Updater::checkUpdates',
    'SetCheckUpdates': 'Updater::setCheckUpdates', 'IsPortable': 'Updater::isPortable',
    'StartInstallation': 'Updater::startInstallation',
  }),
 'ProcessRole (decided once)': ('src/app/process_role.h', {
    'widgetMode': 'ProcessRole::widget', 'trayMode': 'ProcessRole::trayIcon',
    'updateCheckMode': 'ProcessRole::pageDrivenUpdate', 'serviceMode': 'ProcessRole::service',
    'serviceTrayMode': 'ProcessRole::hasMainWindow (its only reader)',
    'updateServiceTarget': 'ProcessRole::serviceUpdateTarget (with serviceMode and the offer payload)',
    'widgetPeerID': 'ProcessRole::widgetSession.peerID', 'widgetRole': 'ProcessRole::widgetSession.role',
    'widgetOfferFrom': 'ProcessRole::widgetSession.offerFrom', 'widgetOfferPayload': 'ProcessRole::widgetSession.offerPayload',
  }, {
    'runtimeRecordMode': 'ProcessRole::runtimeRecord', 'hasMainWindow': 'ProcessRole::hasMainWindow',
    'isServiceUpdateTarget': 'ProcessRole::serviceUpdateTarget',
  }),
 'SessionState': ('src/signaling/session_state.h', {'state': 'SessionState::state_'}, {}),
 'LocalIdentity': ('src/identity/local_identity.h', {
    'deviceKey': 'LocalIdentity::key_', 'deviceID': 'LocalIdentity::derivedCode_', 'myID': 'LocalIdentity::codeInUse_'}, {}),
 'DeviceStore': ('src/identity/device_store.h', {
    'devices': 'DeviceStore::directory_', 'storePath': 'DeviceStore::path_',
    'deviceDirectoryProblem': 'DeviceStore::problem_', 'deviceDirectoryBlocked': 'DeviceStore::blocked_'}, {
    'loadDeviceDirectory': 'DeviceStore::load', 'rememberRecentDevice': 'DeviceStore::rememberRecent',
    'persistDeviceDirectoryLocked': 'DeviceStore::persistLocked (private)'}),
 'ScreenService': ('src/screen/screen_service.h', {
    'screenCancel': 'ScreenService::cancel_', 'screenCfg': 'ScreenService::config_', 'targetHeight': 'ScreenService::targetHeight_',
    'displayIndex': 'ScreenService::displayIndex_', 'bitDepth': 'ScreenService::bitDepth_',
    'screenStreamThreads': 'ScreenService::threads_'}, {
    'startScreenStreamWithSender': 'ScreenService::start', 'startScreenStream': 'ScreenService::startForPage'}),
 'RemoteControl': ('src/session/remote_control.h', {
    'lastClipboard': 'RemoteControl::lastClipboard_', 'clipboardMu': 'RemoteControl::clipboardMu_'}, {
    'injectRemoteInput': 'RemoteControl::inject', 'forwardInputToService': 'RemoteControl -> OwnerLink::forwardInput',
    'getClipboardText': 'RemoteControl::clipboardText', 'setClipboardText': 'RemoteControl::setClipboardText'}),
 'AudioService': ('src/session/audio_service.h', {
    'audioCancel': 'AudioService::cancel_', 'audioStreamingActive': 'AudioService::active_',
    'currentAudioTrack': 'AudioService::trackSource_ (wired to WidgetPeer::audioTrack at composition)',
    'audioCaptureSerial': 'AudioService::serial_', 'audioTasks': 'AudioService::tasks_'}, {
    'isAudioCaptureEnabled': 'AudioService::captureEnabled', 'startAudioStream': 'AudioService::start',
    'stopAudioStream': 'AudioService::stop'}),
 'SignalingClient': ('src/signaling/signaling_client.h', {
    'sigConn': 'SignalingClient::conn_', 'sigWriteMu': 'SignalingClient::writeMu_',
    'signalingPaused': 'SignalingClient::paused_', 'reportSvcStatus': 'SignalingClient::statusReporter_'}, {
    'connectToSignalingServer': 'SignalingClient::run', 'readSignalingMessages': 'SignalingClient::readLoop (private)',
    'answerChallenge': 'SignalingClient::answerChallenge (private)', 'closeSignalingConnection': 'SignalingClient::close',
    'sendDisconnectSignal': 'SignalingClient::send("disconnect")'}),
 'SessionFlow': ('src/signaling/session_flow.h', {}, {
    'handleSignalingMessage': 'SessionFlow::handleMessage', 'disconnectWithPeer': 'SessionFlow::disconnect',
    'endSessionHere': 'SessionFlow::endHere', 'writeConnectionCodecLog': 'session/connection_log.h writeConnectionLog (called by SessionFlow::setConnected)'}),
 'MainWindow': ('src/app/main_window.h', {}, {
    'showAndRestoreMainWindow': 'MainWindow::showAndRestore', 'announceIncomingRequest': 'MainWindow::announceIncomingRequest'}),
 'CandidateBuffer': ('src/session/candidate_buffer.h', {'servicePendingICE': 'CandidateBuffer::byPeer_'}, {
    'takePendingServiceICE': 'CandidateBuffer::take'}),
 'ServiceOffers': ('src/service/service_offers.h', {
    'widgetLaunchOffers': 'ServiceOffers::launchOffers_', 'pendingWidgetOffers': 'ServiceOffers::heldOffers_',
    'serviceCalls': 'ServiceOffers::calls_', 'offerThrottle': 'ServiceOffers::throttle_',
    'pendingProofs': 'ServiceOffers::proofs_', 'passwordGuessLimit': 'ServiceOffers::guessLimit_'}, {
    'handleServiceOffer': 'ServiceOffers::offer (OfferSink)', 'handleServiceICECandidate': 'ServiceOffers::iceCandidate (OfferSink), handing it to WidgetPeer::remoteCandidate'}),
 'WidgetPeer': ('src/session/widget_peer.h', {
    'servicePeer': 'WidgetPeer::peer_', 'statsFramesSent': 'SentFrameStats::frames (owned by WidgetPeer)',
    'statsBytesSent': 'SentFrameStats::bytes (owned by WidgetPeer)'}, {
    'closeServicePeer': 'WidgetPeer::close', 'handleServiceOfferInProcess': 'WidgetPeer::answer',
    'startServiceWidgetIcePolling': 'WidgetPeer::pollOwnerCandidates (private)', 'startWidgetOfferSession': 'WidgetPeer::startOfferedSession'}),
 'LocalControl + OwnerLink': ('src/local/local_control.h, src/local/owner_link.h', {
    'widgetServer': 'LocalControl::server_', 'widgetControlSocket': 'LocalControl::handedOver_ (set once) + LocalControl::server_->socketPath()'}, {
    'startWidgetControlServer': 'LocalControl::ensureStarted', 'currentWidgetControlSocket': 'LocalControl::socketInEffect',
    'postWidgetSignal': 'OwnerLink::postSignal', 'postWidgetAction': 'OwnerLink::postAction'}),
 'SignalingOwnership': ('src/local/signaling_ownership.h', {
    'serviceHandoff': 'ServiceOwnership::handoff_', 'desktopPID': 'ServiceOwnership::desktopPid_',
    'serviceYieldReason': 'ServiceOwnership::yieldReason_', 'desktopHeartbeatStop': 'DesktopOwnership::heartbeatStop_',
    'desktopServiceSocket': 'DesktopOwnership::serviceSocket_', 'desktopHasHandoff': 'DesktopOwnership::hasHandoff_',
    'desktopHeartbeatTask': 'DesktopOwnership::heartbeatTask_'}, {
    'serviceShouldYieldToDesktop': 'SignalingOwnership::shouldYield', 'startDesktopHeartbeat': 'DesktopOwnership::start',
    'requestServiceHandoffIfAvailable': 'DesktopOwnership::requestHandoff', 'releaseDesktopOwnership': 'SignalingOwnership::release',
    'clearLocalRuntimeRecord': 'SignalingOwnership::clearRecord', 'publishLocalRuntimeRecord': 'SignalingOwnership::publishRecord',
    'stopDesktopHeartbeat': 'DesktopOwnership::stopHeartbeat'}),
 'SessionWidget + widget requests': ('src/local/session_widget.h, src/local/widget_requests.h', {
    'widgetProcess': 'SessionWidget::process_'}, {
    'closeWidgetProcess': 'SessionWidget::close', 'handleWidgetAction': 'WidgetActions::handle', 'handleWidgetSignal': 'WidgetSignals::handle'}),
 'PreferenceForwarding': ('src/local/preference_forwarding.h', {
    'checkUpdatesForwardTask': 'PreferenceForwarding::checkUpdatesTask_ (beside codecTask_, which replaces the detached thread of app.cpp:80)'}, {}),
 'Updater': ('src/update/updater.h', {
    'updateQuitTask': 'Updater::quitTask_'}, {
    'checkForRequiredUpdate': 'Updater::checkAtStartup', 'downloadAndLaunchUpdateInstaller': 'Updater::downloadAndHandOver (private)',
    'downloadCheckedPackage': 'Updater::downloadChecked (private)', 'emitUpdateStatus': 'Updater::emitStatus (private)',
    'launchServiceUpdateChecker': 'service/service_update_checker.h launchServiceUpdateWindow() (free function: it uses no App state)'}),
}

if __name__ == '__main__':
    members = [l.split('\t') for l in subprocess.run(['python3', 'docs/architecture/scripts/app_members.py'],
               capture_output=True, text=True).stdout.splitlines()]
    fields = [m[1] for m in members if m[0] == 'field']
    methods = [m[1] for m in members if m[0] == 'method']
    placed_f, placed_m = collections.Counter(), collections.Counter()
    for area, (_, f, m) in AREAS.items():
        placed_f.update(f.keys()); placed_m.update(m.keys())
    bad = 0
    for kind, have, placed in (('field', fields, placed_f), ('method', methods, placed_m)):
        left = [n for n in have if placed[n] == 0]
        twice = [n for n in have if placed[n] > 1]
        unknown = [n for n in placed if n not in have]
        print(f'{kind}s in app.h: {len(have)}; placed: {sum(1 for n in have if placed[n] == 1)}; '
              f'leftovers: {left}; placed twice: {twice}; placed but not in app.h: {unknown}')
        bad += len(left) + len(twice) + len(unknown)
    sys.exit(1 if bad else 0)
