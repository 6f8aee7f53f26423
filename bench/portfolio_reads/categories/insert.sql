-- One image with 4 tags, two of them categorised (from the vocabulary of ../seed.sql). pgbench
-- would take ":red" in a literal for a variable: the categorised tags are written with "=".
\set c1 random(1, 23)
\set c2 random(1, 23)
\set p1 random(1, 10)
\set p2 random(1, 10)
INSERT INTO images (url, thumbnail_url, tag_names)
VALUES ('http://127.0.0.1:4569/velmoria/portfolio/b' || :client_id::text || '.jpg',
        'http://127.0.0.1:4569/velmoria/portfolio/b' || :client_id::text || '_thumb.jpg',
        ARRAY[replace((ARRAY['color=red', 'color=green', 'color=blue', 'color=black', 'color=white',
                     'color=gold', 'color=silver', 'color=pink', 'nature=forest', 'nature=ocean',
                     'nature=mountain', 'nature=desert', 'nature=river', 'nature=meadow',
                     'style=portrait', 'style=candid', 'style=studio', 'style=vintage',
                     'style=minimal', 'event=wedding', 'event=birthday', 'event=graduation',
                     'event=corporate'])[:c1::int], '=', ':'),
              replace((ARRAY['color=red', 'color=green', 'color=blue', 'color=black', 'color=white',
                     'color=gold', 'color=silver', 'color=pink', 'nature=forest', 'nature=ocean',
                     'nature=mountain', 'nature=desert', 'nature=river', 'nature=meadow',
                     'style=portrait', 'style=candid', 'style=studio', 'style=vintage',
                     'style=minimal', 'event=wedding', 'event=birthday', 'event=graduation',
                     'event=corporate'])[:c2::int], '=', ':'),
              (ARRAY['sunset', 'smile', 'family', 'couple', 'outdoor', 'indoor', 'bride', 'groom',
                     'flowers', 'cake'])[:p1::int],
              (ARRAY['sunset', 'smile', 'family', 'couple', 'outdoor', 'indoor', 'bride', 'groom',
                     'flowers', 'cake'])[:p2::int]]);
