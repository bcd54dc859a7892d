#!/usr/bin/env python3
"""The steps of the redesign with the files each touches (derived from the symbols it moves,
plus the files it adds or edits by hand), the pairs that share a file, and a two-lane
schedule. Run from the repository root. --files prints each step's files."""
import re, subprocess, sys, collections, itertools
sys.path.insert(0, 'docs/architecture/scripts')
from area_map import AREAS

def ls(*roots):
    out = subprocess.run(['git', 'ls-files', *roots], capture_output=True, text=True).stdout.split()
    return [f for f in out if f.endswith(('.cpp', '.h'))]
CODE = ls('src', 'tests', 'fuzz', 'bench', 'server')
TEXT = {f: open(f).read() for f in CODE}

# field -> files: src from field_users.py (bare uses in App-defining files, app.X elsewhere),
# tests/fuzz/bench from test_field_pokes.py
FIELD_FILES = collections.defaultdict(set)
for line in subprocess.run(['python3', 'docs/architecture/scripts/field_users.py', 'src'], capture_output=True,
                           text=True).stdout.splitlines():
    name, _, where = (line.split('\t') + ['', ''])[:3]
    for w in where.split():
        FIELD_FILES[name].add(w.rsplit(':', 1)[0])
cur = None
for line in subprocess.run(['python3', 'docs/architecture/scripts/test_field_pokes.py'], capture_output=True,
                           text=True).stdout.splitlines():
    if not line.startswith('    '):
        cur = line.split(':')[0]; continue
    what = line.split(': ', 1)[1]
    FIELD_FILES[re.split(r'\.|->', what)[-1]].add(cur)

def users(names, fields=False):
    if fields:
        return set().union(*[FIELD_FILES.get(n, set()) for n in names]) if names else set()
    hits = set()
    for f, t in TEXT.items():
        for n in names:
            if re.search(r'(?<![\w:])' + re.escape(n) + r'\s*\(', t) or re.search(r'\bApp::' + re.escape(n) + r'\b', t):
                hits.add(f); break
    return hits

def area(name):
    _, fs, ms = AREAS[name]
    return set(fs), set(ms)

def grep(pattern):
    return {f for f, t in TEXT.items() if re.search(pattern, t)}

STEPS = collections.OrderedDict()
def step(key, title, lane, files, new=()):
    STEPS[key] = (title, lane, set(files) | set(new), set(new))

# ---- lane B: no App fields ----
step('B1', 'Base64 into core/base64.h', 'B', grep(r'base64Encode|base64Decode') | {'src/identity/local_crypto.h'},
     new={'src/core/base64.h', 'src/core/base64.cpp', 'tests/core/base64_test.cpp'})
step('B2', 'fakes of session interfaces into src/session/fake/', 'B',
     grep(r'fake_audio_track\.h|fake_data_channel\.h') | {'CMakeLists.txt'},
     new={'src/session/fake/fake_audio_track.h', 'src/session/fake/fake_data_channel.h'})
step('B3', 'one query reader (net/url.h queryValue, formDecode)', 'B',
     grep(r'controlQueryValue|percentDecode|queryValue') | {'server/CMakeLists.txt'})
step('B4', 'one UTF-8 decoder (core/utf8.h decodeUtf8, isValidUtf8)', 'B',
     grep(r'isValidUtf8') | {'src/core/utf8.h', 'src/core/utf8.cpp', 'src/core/go_format.cpp', 'server/CMakeLists.txt'},
     new={'bench/core/utf8_bench.cpp', 'tests/core/utf8_test.cpp'})
step('B5', 'one local-time formatter (core/local_time.h)', 'B',
     grep(r'localtime_r') | {'server/CMakeLists.txt'},
     new={'src/core/local_time.h', 'src/core/local_time.cpp', 'tests/core/local_time_test.cpp'})
step('B6', 'user ID into identity/', 'B', grep(r'core/user_id\.h') | {'src/core/user_id.cpp', 'src/core/user_id.h'},
     new={'src/identity/user_id.h', 'src/identity/user_id.cpp', 'tests/identity/user_id_test.cpp'})
step('B7', 'core/ off platform/: logging set-up and .env discovery to app/, codec preference to screen/', 'B',
     grep(r'core/video_capture\.h|configureLogging|\bloadEnvFile\(|serviceLogPath') |
     {'src/core/video_capture.cpp', 'src/core/video_capture.h'},
     new={'src/app/log_setup.h', 'src/app/log_setup.cpp', 'src/screen/codec_preference.h', 'src/screen/codec_preference.cpp'})
step('B8', 'typed binder, table to app/, every bound name an App face method, name test reads types.ts', 'B',
     grep(r'bridge/bound_methods\.h|makeBoundMethodTable') - {'tests/screen/screen_app_test.cpp', 'tests/session/audio_api_test.cpp'} |
     {'src/bridge/bound_methods.cpp', 'src/bridge/bound_methods.h', 'tests/app/app_test.cpp', 'tests/CMakeLists.txt',
      'src/app/app.h'},
     new={'src/bridge/bound_method_binder.h', 'src/app/bound_methods.cpp', 'src/app/bound_methods.h',
          'tests/bridge/bound_method_binder_test.cpp'})
step('B9', 'HostRelay gets a narrow port (frontend)', 'B',
     {'frontend/src/session/hostRelay.ts', 'frontend/src/session/controller.ts'},
     new={'frontend/src/session/hostPort.ts'})
step('B10', 'one frame-chunking rule: session/frame_chunker + frameChunker.ts + shared case table', 'B',
     {'src/screen/chunked_sender.cpp', 'src/screen/chunked_sender.h', 'tests/screen/chunked_sender_test.cpp',
      'fuzz/frame_chunks_fuzz.cpp', 'src/session/service_webrtc_peer.cpp', 'frontend/src/session/hostRelay.ts',
      'frontend/src/session/hostRelay.test.ts'},
     new={'src/session/frame_chunker.h', 'src/session/frame_chunker.cpp', 'tests/session/frame_chunker_test.cpp',
          'frontend/src/session/frameChunker.ts', 'frontend/src/session/frameChunker.test.ts',
          'frontend/src/session/frameChunking.cases.json'})

step('B11', 'one TaskGroup of named tasks with stop tokens (adopted by the areas as they move)', 'B', set(),
     new={'src/platform/task_group.h', 'src/platform/task_group.cpp', 'src/platform/thread_name.h',
          'src/platform/linux/thread_name_linux.cpp', 'tests/platform/task_group_test.cpp'})

# ---- lane A: the App split ----
APP = {'src/app/app.h', 'src/app/app.cpp'}
def area_step(key, title, areas, extra=(), new=()):
    fs, ms = set(), set()
    for a in areas:
        f, m = area(a); fs |= f; ms |= m
    files = users(fs, fields=True) | users(ms) | APP | set(extra)
    step(key, title, 'A', files, new)
ROLE = {'widgetMode', 'trayMode', 'updateCheckMode', 'serviceMode', 'serviceTrayMode', 'updateServiceTarget'}
step('A1', 'ProcessRole decided once; App keeps its flag fields as copies of it for now', 'A',
     APP | {'src/app/entry.cpp'},
     new={'src/app/process_role.h', 'src/app/process_role.cpp'})
area_step('A2', 'SessionState', ['SessionState'], new={'src/signaling/session_state.h', 'src/signaling/session_state.cpp'})
area_step('A3', 'LocalIdentity', ['LocalIdentity'], extra={'src/identity/device_identity.h'},
          new={'src/identity/local_identity.h', 'src/identity/local_identity.cpp'})
area_step('A4', 'DeviceStore', ['DeviceStore'], new={'src/identity/device_store.h', 'src/identity/device_store.cpp'})
area_step('A5', 'ScreenService', ['ScreenService'],
          extra={'src/screen/display.cpp', 'src/screen/screen_settings.cpp', 'src/screen/stream_control.cpp'},
          new={'src/screen/screen_service.h', 'src/screen/screen_service.cpp'})
area_step('A6', 'RemoteControl (input, clipboard, the owner fallback)', ['RemoteControl'],
          extra={'src/session/clipboard_sync.h', 'src/session/input_forwarding.cpp'},
          new={'src/session/remote_control.h', 'src/session/remote_control.cpp'})
area_step('A7', 'AudioService', ['AudioService'], new={'src/session/audio_service.h', 'src/session/audio_service.cpp'})
area_step('A8', 'LocalControl and the typed OwnerLink', ['LocalControl + OwnerLink'],
          extra=grep(r'ownerRequest\(') | {'src/local/owner_link.h', 'src/local/control_server.h'},
          new={'src/local/local_control.h', 'src/local/local_control.cpp'})
area_step('A9', 'SignalingOwnership: desktop, service, none', ['SignalingOwnership'],
          extra={'src/local/runtime_coordination.h', 'src/app/lifecycle.cpp'},
          new={'src/local/signaling_ownership.h', 'src/local/desktop_ownership.cpp', 'src/local/service_ownership.cpp'})
area_step('A10', 'SignalingClient (the connection)', ['SignalingClient'], extra={'src/signaling/signaling_client.h'})
step('A11', 'SignalingPort: direct or relay through the owner', 'A',
     grep(r'relaysSignalingToParent') | APP | grep(r'\bApp::(PauseSignaling|ResumeSignaling|IsSignalingPaused|StopService|SendAnswer|SendICECandidate)\b'),
     new={'src/signaling/signaling_port.h', 'src/signaling/direct_signaling_port.h', 'src/signaling/direct_signaling_port.cpp',
          'src/local/owner_relay_port.h', 'src/local/owner_relay_port.cpp', 'tests/local/owner_relay_port_test.cpp'})
area_step('A12', 'SessionFlow, OfferSink for pages, MainWindow', ['SessionFlow', 'MainWindow'],
          extra={'src/signaling/peer_refusal.h', 'src/app/connection_log.cpp'},
          new={'src/signaling/session_flow.h', 'src/signaling/session_flow.cpp', 'src/signaling/offer_sink.h',
               'src/signaling/page_offer_sink.cpp', 'src/app/main_window.h', 'src/session/connection_log.h',
               'src/session/connection_log.cpp'})
area_step('A13', 'CandidateBuffer and ServiceOffers (the service side)', ['CandidateBuffer', 'ServiceOffers'],
          extra={'src/session/service_webrtc.h'},
          new={'src/session/candidate_buffer.h', 'src/session/candidate_buffer.cpp', 'src/service/service_offers.h',
               'src/service/service_offers.cpp'})
area_step('A14', 'WidgetPeer (the service widget\'s own peer) and its sender and statistics', ['WidgetPeer'],
          extra={'src/screen/chunked_sender.cpp', 'src/screen/chunked_sender.h', 'tests/screen/chunked_sender_test.cpp',
                 'src/session/service_webrtc.h', 'src/local/widget_ice_polling.cpp'},
          new={'src/session/widget_peer.h', 'src/session/widget_peer.cpp', 'src/session/sent_frame_stats.h'})
area_step('A15', 'SessionWidget, WidgetActions, WidgetSignals; control routes on narrow targets',
          ['SessionWidget + widget requests'],
          extra={'src/local/control_routes.h', 'src/local/control_routes.cpp', 'src/local/control_server.cpp',
                 'fuzz/control_routes_fuzz.cpp', 'tests/local/control_routes_test.cpp'},
          new={'src/local/session_widget.h', 'src/local/session_widget.cpp', 'src/local/widget_requests.h',
               'src/local/widget_requests.cpp', 'src/local/control_route_targets.h'})
area_step('A16', 'Updater', ['Updater'], extra={'src/update/portable.cpp', 'src/service/service_update_checker.cpp'},
          new={'src/update/updater.h', 'src/update/updater.cpp', 'src/service/service_update_checker.h'})
step('A17', 'UIContext into app/ (EventSink, MessageDialogOptions and WindowFunctions below it)', 'A',
     grep(r'bridge/ui_context\.h|MessageDialogOptions') | APP,
     new={'src/app/ui_context.h', 'src/core/event_sink.h', 'src/core/message_dialog.h', 'src/core/message_dialog.cpp',
          'src/bridge/window_functions.h'})
step('A18', 'the window run into app/; tray and service run on narrow interfaces', 'A',
     grep(r'initTray|hideControlWindow|toggleControlWindow|showControlWindow|runWindowsService|ServiceRun\b|runWindowHost') | APP,
     new={'src/app/window_run.cpp', 'src/app/window_run.h', 'src/app/tray_target.cpp', 'src/app/service_target.cpp'})
step('A19', 'App without its lock or role fields; layering and counts re-measured', 'A',
     APP | {'src/app/lifecycle.cpp', 'src/app/lifecycle.h', 'src/app/app_face.cpp'},
     new={'src/app/app_face.cpp'})

# Two people, one session: the slots of the schedule. Within a slot the two lanes must touch
# no common file; a lane's steps in one slot run in the order given.
SLOTS = [
    (['B7'], ['B2', 'B4', 'B9']),
    (['B6', 'B8'], ['B1', 'B3', 'B5']),
    (['A1'], ['B10', 'B11']),
    (['A2', 'A3', 'A4', 'A5', 'A6', 'A7', 'A8', 'A9', 'A10', 'A11', 'A12', 'A13', 'A14', 'A15', 'A16', 'A17', 'A18', 'A19'], []),
]
# The order of steps that depend on one another even without a shared file.
AFTER = {'B10': ['B8', 'B9', 'B2'], 'A1': ['B7', 'B6', 'B8'], 'B5': ['B7'], 'B3': ['B4']}

def check_schedule():
    problems = []
    placed = [k for a, b in SLOTS for k in a + b]
    for k in STEPS:
        if placed.count(k) != 1: problems.append(f'{k} placed {placed.count(k)} times')
    for i, (a, b) in enumerate(SLOTS, 1):
        fa = set().union(*[STEPS[k][2] for k in a]) if a else set()
        fb = set().union(*[STEPS[k][2] for k in b]) if b else set()
        if fa & fb: problems.append(f'slot {i}: lanes share {sorted(fa & fb)}')
    order = {k: (i, j) for i, (a, b) in enumerate(SLOTS) for lane in (a, b) for j, k in enumerate(lane)}
    for k, before in AFTER.items():
        for d in before:
            if order[d][0] > order[k][0] or (order[d][0] == order[k][0] and d not in sum(SLOTS[order[k][0]], []) ):
                problems.append(f'{k} must come after {d}')
            elif order[d][0] == order[k][0]:
                lane_k = next(l for l in SLOTS[order[k][0]] if k in l)
                if d not in lane_k or lane_k.index(d) > lane_k.index(k): problems.append(f'{k} must come after {d} (same slot)')
    return problems

if __name__ == '__main__':
    if '--schedule' in sys.argv:
        for i, (a, b) in enumerate(SLOTS, 1):
            print(f'slot {i}: person A {a}  |  person B {b}')
        print('problems:', check_schedule() or 'none')
        sys.exit(0)
    if '--files' in sys.argv:
        for k, (title, lane, files, new) in STEPS.items():
            print(f'{k} [{lane}] {title}: {len(files)} files ({len(new)} new)')
            for f in sorted(files): print(f'    {f}{"  (new)" if f in new else ""}')
        sys.exit(0)
    # which B steps share files with which A steps
    for b in [k for k in STEPS if STEPS[k][1] == 'B']:
        shared = {a: sorted(STEPS[b][2] & STEPS[a][2]) for a in STEPS if STEPS[a][1] == 'A'}
        shared = {a: s for a, s in shared.items() if s}
        clean = [a for a in STEPS if STEPS[a][1] == 'A' and a not in shared]
        print(f'{b}: shares files with {", ".join(f"{a}({len(s)})" for a, s in shared.items()) or "no A step"}')
    print()
    for x, y in itertools.combinations([k for k in STEPS if STEPS[k][1] == 'B'], 2):
        s = STEPS[x][2] & STEPS[y][2]
        if s: print(f'{x} & {y} share: {sorted(s)}')
