// Records the backend exchanges with the page, with their JSON keys.

export interface ConnectionState {
  myId: string;
  connected: boolean;
  peerId?: string;
  role?: string;
  status: string;
  error?: string;
  audioActive?: boolean;
}

export interface SavedDevice {
  id: string;
  name: string;
  addedAt: string;
  lastConnectedAt?: string;
}

export interface RecentDevice {
  id: string;
  name: string;
  lastConnectedAt: string;
  lastRole?: string;
}

export interface DeviceDirectory {
  savedDevices: SavedDevice[] | null;
  recentDevices: RecentDevice[] | null;
  audioDisabled: boolean;
  audioInputDevice: string;
  audioOutputDevice: string;
  audioSource: string;
  theme: string;
  checkUpdates?: boolean;
  /** Why the stored list could not be read at start (GetDeviceDirectory only). */
  loadError?: string;
}

export interface RuntimeMode {
  widget: boolean;
  controlSocket: string;
  peerId: string;
  role: string;
  offerFrom?: string;
  offerPayload?: string;
  updateCheck?: boolean;
  updateServiceTarget?: boolean;
  tray?: boolean;
}

export interface ICEServer {
  urls: string[] | string;
  username?: string;
  credential?: string;
}

export interface ICEConfig {
  udp: ICEServer[];
  tcp: ICEServer[];
}

export interface DisplayInfo {
  width: number;
  height: number;
  displayCount: number;
}

export interface ScreenConfig {
  fps: number;
  quality: number;
}

export interface AudioDevicesList {
  input: string[];
  output: string[];
}

export interface AudioSettings {
  disabled: boolean;
  inputDevice: string;
  outputDevice: string;
  source: string;
}

export interface UpdateInfo {
  required: boolean;
  localVersion: string;
  remoteVersion: string;
  error?: string;
}

export interface UpdateStatusPayload {
  active: boolean;
  message: string;
  error?: boolean;
}

export interface MessageDialogOptions {
  type: 'info' | 'warning' | 'error' | 'question';
  title: string;
  message: string;
  buttons: string[];
  defaultButton: string;
  cancelButton: string;
}

// Every bound method: its arguments and its result.
export interface BoundMethods {
  CheckUpdate: { args: []; result: UpdateInfo };
  ClientLog: { args: [text: string]; result: null };
  DeleteSavedDevice: { args: [code: string]; result: DeviceDirectory };
  Disconnect: { args: []; result: null };
  DisconnectPeer: { args: [peerId: string]; result: null };
  RejectPeer: { args: [peerId: string]; result: null };
  ReportStreamStats: { args: [fps: number, kb: number]; result: null };
  GetWidgetParentStats: { args: []; result: { fps: number; kb: number } };
  GetAudioDevices: { args: []; result: AudioDevicesList };
  GetAudioSettings: { args: []; result: AudioSettings };
  GetBitDepth: { args: []; result: number };
  GetCheckUpdates: { args: []; result: boolean };
  GetDeviceDirectory: { args: []; result: DeviceDirectory };
  GetDisplayIndex: { args: []; result: number };
  GetDisplayInfo: { args: []; result: DisplayInfo };
  GetFPS: { args: []; result: number };
  GetICEConfig: { args: []; result: ICEConfig };
  GetQuality: { args: []; result: number };
  GetRuntimeMode: { args: []; result: RuntimeMode };
  GetScreenConfig: { args: []; result: ScreenConfig };
  GetServicePassword: { args: []; result: string };
  GetState: { args: []; result: ConnectionState };
  GetTargetHeight: { args: []; result: number };
  GetThemeSettings: { args: []; result: string };
  GetUseCorvaneCodec: { args: []; result: boolean };
  GetWidgetParentState: { args: []; result: ConnectionState };
  Greet: { args: [name: string]; result: string };
  HandleRemoteInput: { args: [json: string]; result: null };
  HideWindow: { args: []; result: null };
  IsPortable: { args: []; result: boolean };
  IsSignalingPaused: { args: []; result: boolean };
  OnDataChannelMessage: { args: [text: string]; result: null };
  OnDataChannelOpen: { args: [role: string]; result: null };
  OpenWidget: { args: []; result: null };
  PauseSignaling: { args: []; result: null };
  PollWidgetICE: { args: [peerId: string]; result: string[] };
  ResumeSignaling: { args: []; result: null };
  SaveAudioSettings: {
    args: [disabled: boolean, inputDevice: string, outputDevice: string, source: string];
    result: null;
  };
  SaveDevice: { args: [code: string, name: string]; result: DeviceDirectory };
  SaveThemeSettings: { args: [theme: string]; result: null };
  SendAnswer: { args: [peerId: string, json: string]; result: null };
  SendICECandidate: { args: [peerId: string, json: string]; result: null };
  SendOffer: { args: [peerId: string, json: string]; result: null };
  SendSignalingError: { args: [peerId: string, json: string]; result: null };
  SetBitDepth: { args: [depth: number]; result: null };
  SetCheckUpdates: { args: [enabled: boolean]; result: null };
  SetConnected: { args: [peerId: string, role: string]; result: null };
  SetDisplayIndex: { args: [index: number]; result: null };
  SetScreenConfig: { args: [fps: number, quality: number]; result: null };
  SetServicePassword: { args: [password: string]; result: string };
  SetTargetHeight: { args: [height: number]; result: null };
  SetUseCorvaneCodec: { args: [enabled: boolean]; result: null };
  StartInstallation: { args: []; result: null };
  StartUpdate: { args: []; result: null };
  StopScreenStream: { args: []; result: null };
  StopService: { args: []; result: null };
  ToggleAudioStream: { args: []; result: null };
  WidgetAction: { args: [action: string]; result: null };
}

// Window functions of the window host (not methods of the application object).
export interface WindowRuntime {
  'runtime:WindowShow': { args: []; result: null };
  'runtime:WindowHide': { args: []; result: null };
  'runtime:WindowSetSize': { args: [width: number, height: number]; result: null };
  'runtime:WindowSetPosition': { args: [x: number, y: number]; result: null };
  'runtime:WindowSetMinSize': { args: [width: number, height: number]; result: null };
  'runtime:WindowSetMaxSize': { args: [width: number, height: number]; result: null };
  'runtime:WindowSetAlwaysOnTop': { args: [onTop: boolean]; result: null };
  'runtime:WindowUnfullscreen': { args: []; result: null };
  'runtime:WindowUnmaximise': { args: []; result: null };
  'runtime:WindowUnminimise': { args: []; result: null };
  'runtime:WindowCenter': { args: []; result: null };
  // Called on a press of a frameless window's handle: the window follows the pointer
  // until the button is released.
  'runtime:WindowStartMove': { args: []; result: null };
  'runtime:WindowTitle': { args: []; result: string };
  'runtime:Quit': { args: []; result: null };
  // The system clipboard as text.
  'runtime:ClipboardGetText': { args: []; result: string };
  'runtime:ClipboardSetText': { args: [text: string]; result: null };
  // The system clipboard's picture as base64 of its PNG bytes; null when it holds no picture.
  'runtime:ClipboardGetPng': { args: []; result: string | null };
  // Puts a PNG picture (base64) on the system clipboard; other bytes fail with "not a PNG picture".
  'runtime:ClipboardSetPng': { args: [png: string]; result: null };
  // The largest clipboard content, in bytes, that a session sends or takes.
  'runtime:ClipboardMaxBytes': { args: []; result: number };
}

export type Callable = BoundMethods & WindowRuntime;

// A host refused the viewer's offer for its password: reason "password_required" (no proof
// came with it) or "invalid_password" (a wrong one), with the share of the host's SPAKE2 run
// (base64) to prove the password against in the next offer (session/offerProof.ts).
export interface PasswordErrorEvent {
  reason: string;
  spake2?: { share: string };
}

// Events and their argument.
export interface BridgeEvents {
  'state:update': ConnectionState;
  'devices:update': DeviceDirectory;
  'signaling:offer': { from: string; payload: unknown };
  'signaling:answer': { from: string; payload: unknown };
  'signaling:ice': { from: string; payload: unknown };
  // reason "rejected": the host refused the viewer's request.
  'signaling:disconnect': { from: string; reason?: string } | null;
  'signaling:password_error': PasswordErrorEvent;
  'screen:frame': string;
  'screen:sendFrame': string;
  'screen:status': string;
  'screen:stats': { fps: number; kb: number };
  'update:status': UpdateStatusPayload;
  'config:checkUpdates': boolean;
}
