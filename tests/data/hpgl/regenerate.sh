#!/usr/bin/env bash
# Regenerates the drawings written by real plotting programs, with a reference rendering
# of each, for the HPGL corpus test. Needs gnuplot-nox, plotutils, pstoedit and
# ghostscript (apt-get install gnuplot-nox plotutils pstoedit ghostscript); the test itself
# only reads the committed files.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- GNU plotutils: one metafile, rendered as HP-GL/1, HP-GL/2, PCL 5 and PNG. ---------
awk 'BEGIN { for (i = 0; i <= 120; i++) { x = i / 10; print x, sin(x) * exp(-x / 8) } }' \
  > "$tmp/damped.txt"
graph -T meta -L "Damped sine" -X "time" -Y "amplitude" -m 1 "$tmp/damped.txt" \
  -m 3 -S 4 0.02 "$tmp/damped.txt" > "$tmp/plotutils.meta"
HPGL_VERSION=1 plot -T hpgl "$tmp/plotutils.meta" > plotutils_hpgl1.hpgl
HPGL_VERSION=2 plot -T hpgl "$tmp/plotutils.meta" > plotutils_hpgl2.hpgl
plot -T pcl "$tmp/plotutils.meta" > plotutils_pcl5.pcl
plot -T png --bitmap-size 600x600 "$tmp/plotutils.meta" > plotutils.png

# --- pstoedit: small PostScript drawings, with Ghostscript's rendering as reference. ----
cat > "$tmp/shapes.ps" <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 400 300
1 setlinewidth
0 0 1 setrgbcolor 20 20 moveto 380 20 lineto 380 280 lineto 20 280 lineto closepath stroke
1 0 0 setrgbcolor 120 150 60 0 360 arc closepath fill
0 0.6 0 setrgbcolor 3 setlinewidth
220 60 moveto 260 260 320 -40 360 200 curveto stroke
0 setgray 1 setlinewidth [8 4] 0 setdash 40 240 moveto 360 240 lineto stroke [] 0 setdash
0.5 setgray 240 80 moveto 300 80 lineto 270 140 lineto closepath fill
showpage
PS
cat > "$tmp/plan.ps" <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 500 350
0.5 setlinewidth 0 setgray
% outer walls of a small floor plan, as four filled bands
10 10 480 10 rectfill 10 330 480 10 rectfill 10 10 10 330 rectfill 480 10 10 330 rectfill
2 setlinewidth
250 20 moveto 250 200 lineto stroke 20 200 moveto 200 200 lineto stroke
300 200 moveto 480 200 lineto stroke
% door swings
0.5 setlinewidth 200 200 moveto 200 200 50 0 90 arc stroke
300 200 moveto 300 200 50 90 180 arc stroke
% grid of columns
0 1 4 { /i exch def 60 i 100 mul add 270 8 0 360 arc fill } for
0.2 0.2 0.8 setrgbcolor 60 60 moveto 200 60 lineto 200 160 lineto 60 160 lineto closepath stroke
60 60 moveto 200 160 lineto stroke 60 160 moveto 200 60 lineto stroke
showpage
PS
for name in shapes plan; do
  pstoedit -q -f hpgl "$tmp/$name.ps" "pstoedit_$name.hpgl" 2>/dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=png16m -r144 \
    -sOutputFile="pstoedit_$name.png" "$tmp/$name.ps"
done

# --- gnuplot: the hpgl and pcl5 terminals; the PostScript terminal through Ghostscript as
# reference. Margins are fixed on the screen and there is no text, so that the three
# terminals place the plot identically.
cat > "$tmp/plot.gp" <<'GP'
set lmargin at screen 0.1
set rmargin at screen 0.9
set bmargin at screen 0.1
set tmargin at screen 0.9
unset key
unset tics
set samples 400
set xrange [0:10]
set yrange [-1.2:1.2]
plot sin(x) with lines lw 2, cos(x) * exp(-x / 5) with lines dt 2, \
     0.5 * sin(3 * x) with impulses
GP
gnuplot -e "set terminal hpgl; set output 'gnuplot_hpgl.hpgl'" "$tmp/plot.gp"
gnuplot -e "set terminal pcl5; set output 'gnuplot_pcl5.pcl'" "$tmp/plot.gp"
gnuplot -e "set terminal postscript eps color size 10in,7in; set output '$tmp/gnuplot.eps'" \
  "$tmp/plot.gp"
gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=png16m -r60 \
  -sOutputFile=gnuplot.png "$tmp/gnuplot.eps"

# gnuplot text: labels at fixed places inside the border, to be checked on their own.
cat > "$tmp/text.gp" <<'GP'
set lmargin at screen 0.1
set rmargin at screen 0.9
set bmargin at screen 0.1
set tmargin at screen 0.9
unset key
unset tics
set label 1 "Alpha 42" at screen 0.3, 0.7 center
set label 2 "Beta" at screen 0.7, 0.3 center
set label 3 "Gamma" at screen 0.2, 0.3 left rotate by 90
plot [0:1] [0:1] NaN notitle
GP
gnuplot -e "set terminal hpgl; set output 'gnuplot_text.hpgl'" "$tmp/text.gp"
gnuplot -e "set terminal postscript eps size 10in,7in 'Helvetica' 14; set output '$tmp/text.eps'" \
  "$tmp/text.gp"
gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=png16m -r60 \
  -sOutputFile=gnuplot_text.png "$tmp/text.eps"
