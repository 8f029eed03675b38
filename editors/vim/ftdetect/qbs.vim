" qbtool script text (*.qbs) and the name tables the decompiler writes (*_table.qbi).
" 'set filetype' rather than 'setfiletype': other plug-ins claim *.qbs as well.
autocmd BufNewFile,BufRead *.qbs,*.qbi set filetype=qbs
