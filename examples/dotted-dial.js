// Dotted dial: a round dial of dots on both sides of its ring, with main, big and fifth
// subdivisions, and numbers that carry a suffix (a degree sign, say) but no prefix.

function GETrulerType() { return 1; }        // round
function GETsides() { return 2; }            // dots inside and outside the ring
function GETbaseline() { return 0; }         // no ring line
function GETshapeOfDivisions() { return 1; } // dots
function GETtypeOfDivisions() { return 5; }  // main, big and fifth
function GETenableNumbers() { return 0; }    // numbered
function GETenableTracking() { return 0; }   // letter spacing can be set
function GETenablePrefix() { return 1; }     // 1: no prefix
function GETenableSuffix() { return 0; }     // a suffix
