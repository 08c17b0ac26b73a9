// The map library's own texts (the map's accessible name, its controls' titles), in the
// interface's language.
import * as m from '../i18n/messages';

export function mapLibreLocale(): Record<string, string> {
  return {
    'Map.Title': m.map_view_map(),
    'AttributionControl.ToggleAttribution': m.map_view_toggle_attribution(),
    'AttributionControl.MapFeedback': m.map_view_map_feedback(),
    'NavigationControl.ZoomIn': m.map_view_zoom_in(),
    'NavigationControl.ZoomOut': m.map_view_zoom_out(),
    'NavigationControl.ResetBearing': m.map_view_reset_bearing(),
    'Popup.Close': m.map_view_close_popup(),
    'Marker.Title': m.map_view_marker()
  };
}
